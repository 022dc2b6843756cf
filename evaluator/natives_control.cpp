// The control natives: conditionals (if, unless, either, any, all, switch,
// case), loops (loop, forever, while, until, repeat, and foreach, forall and
// remove-each over a series), and the non-local exits (break, continue, exit,
// return, throw, catch, try).
//
// Everything these natives must keep across an evaluation (the block being
// walked, the branch being run, the counter) lives in cells of their own call
// on the value stack: the collector sees them there, and nested calls cannot
// overwrite them.
#include <cstring>
#include <optional>
#include <vector>

#include "datatypes/arg_errors.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/image.h"
#include "datatypes/map.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/helpers.h"
#include "evaluator/interpreter.h"
#include "evaluator/native_table.h"
#include "evaluator/natives.h"
#include "evaluator/protect.h"
#include "evaluator/trace.h"
#include "evaluator/trap.h"
#include "runtime/collector.h"
#include "runtime/hash_index.h"
#include "runtime/stack.h"
#include "runtime/raise.h"

namespace vyx::natives {

namespace {

using stack::thrown;

const Cell UNSET{TYPE_UNSET, 0, 0, 0};
const Cell NONE{TYPE_NONE, 0, 0, 0};

inline Cell* arg(int i) { return stack::arguments + i; }

}  // namespace

// Conditionals and loops ---------------------------------------------------------

VYX_NATIVE(if_, N_IF, "if",
           R"~("Evaluates a block when a condition is true (neither none nor false) and returns its value, else none")~"
           R"~( cond [any-type!] then-blk [block!])~");
void if_(int, const int*) { interp::conditional(N_IF, stack::arguments + 1); }

VYX_NATIVE(unless_, N_UNLESS, "unless",
           R"~("Evaluates a block when a condition is none or false and returns its value, else none")~"
           R"~( cond [any-type!] then-blk [block!])~");
void unless_(int, const int*) { interp::conditional(N_UNLESS, stack::arguments + 1); }

VYX_NATIVE(either_, N_EITHER, "either",
           R"~("Evaluates the first block when a condition is true (neither none nor false), else the second, and returns its value")~"
           R"~( cond [any-type!] true-blk [block!] false-blk [block!])~");
void either_(int, const int*) { interp::conditional(N_EITHER, stack::arguments + 1); }

// any and all walk the block one expression at a time.
template <bool Any>
void any_all(int, const int*) {
    Cell block = *arg(0);
    uint32_t end = blk::size(block.data2);
    uint32_t pos = block.data1;
    stack::keep_result_only();
    if (pos >= end) {
        stack::store_result_only(&NONE);
        return;
    }
    while (pos < end) {
        pos = interp::eval_next_at(&block, pos, end, true);
        if (thrown) return;
        Cell* v = stack::top - 1;
        bool truthy = logic::truth(v);
        if (Any && truthy) {
            stack::store_result_only(v);
            return;
        }
        if (!Any && !truthy) {
            stack::store_result_only(&NONE);
            return;
        }
        if (!Any && pos >= end) {
            stack::store_result_only(v);
            return;
        }
        stack::top--;
    }
    stack::store_result_only(&NONE);
}
template void any_all<false>(int, const int*);
template void any_all<true>(int, const int*);
VYX_NATIVE_AS(native_all, any_all<false>, N_ALL, "all",
              R"~("Evaluates the expressions of a block in turn and returns the last value, or none as soon as one is none or false")~"
              R"~( conds [block!])~");
VYX_NATIVE_AS(native_any, any_all<true>, N_ANY, "any",
              R"~("Evaluates the expressions of a block in turn and returns the first value that is neither none nor false, else none")~"
              R"~( conds [block!])~");

namespace {

// What a loop does with the exit pending after one round: a break or
// continue is cleared, any other exit passed on.
enum Round { ROUND_ON, ROUND_CONTINUE, ROUND_BREAK, ROUND_PASS };
inline Round after_round() {
    if (!thrown) return ROUND_ON;
    if (thrown == stack::EXIT_BREAK) {
        thrown = stack::EXIT_NONE;
        return ROUND_BREAK;
    }
    if (thrown == stack::EXIT_CONTINUE) {
        thrown = stack::EXIT_NONE;
        return ROUND_CONTINUE;
    }
    return ROUND_PASS;
}

// One round of a loop body in the loop's frame, then what the loop does next.
inline Round run_round(const Cell* body) {
    stack::top = stack::arguments;
    interp::eval_whole_block(body, false);
    return after_round();
}
// The same for a body the loop itself runs nothing between (see Rounds).
inline Round run_round(interp::Rounds& body) {
    stack::top = stack::arguments;
    interp::eval_round(body, false);
    return after_round();
}

}  // namespace

VYX_NATIVE(loop_, N_LOOP, "loop",
           R"~("Evaluates a body a number of times" count [integer! float!] body [block!])~");
void loop_(int, const int*) {
    int32_t count = helpers::check_float_to_integer(arg(0));
    if (count < 1) {
        stack::store_result_only(&NONE);
        return;
    }
    interp::Rounds body(arg(1));
    stack::push_loop_frame(&words::frame_body);
    stack::store_result_only(&UNSET);
    for (int32_t i = 0; i < count;) {
        i += int32_t(interp::eval_rounds(body, uint32_t(count - i)));
        Round r = after_round();
        if (r == ROUND_PASS) return;
        if (r == ROUND_BREAK) break;
    }
    stack::pop_frame_pass_result();
}

VYX_NATIVE(forever_, N_FOREVER, "forever",
           R"~("Evaluates a body over and over, until a break leaves it" body [block!])~");
void forever_(int, const int*) {
    interp::Rounds body(arg(0));
    stack::push_loop_frame(&words::frame_body);
    stack::store_result_only(&UNSET);
    for (;;) {
        Round r = run_round(body);
        if (r == ROUND_PASS) return;
        if (r == ROUND_BREAK) break;
    }
    stack::pop_frame_pass_result();
}

VYX_NATIVE(while_, N_WHILE, "while",
           R"~("Evaluates a body as long as a condition block yields a true value (neither none nor false)")~"
           R"~( cond [block!] body [block!])~");
void while_(int, const int*) {
    interp::Rounds cond(arg(0));
    interp::Rounds body(arg(1));
    stack::push_loop_frame(&words::frame_body);
    for (;;) {
        interp::WhileRound w = interp::while_rounds(cond, body);
        if (w == interp::WHILE_FALSE) break;
        if (w == interp::WHILE_BODY) {
            Round r = after_round();
            if (r == ROUND_PASS) return;
            if (r == ROUND_BREAK) break;
            continue;
        }
        if (w == interp::WHILE_WALK) {
            stack::top = stack::arguments;
            interp::eval_round(cond, false);
        }
        if (thrown == stack::EXIT_BREAK || thrown == stack::EXIT_CONTINUE) {
            thrown = stack::EXIT_NONE;
            raise_error(err::throw_while_cond);
        }
        if (thrown) return;
        if (!logic::is_true()) break;
        Round r = run_round(body);
        if (r == ROUND_PASS) return;
        if (r == ROUND_BREAK) break;
    }
    stack::pop_frame_discard();
    stack::store_result_only(&UNSET);
}

VYX_NATIVE(until_, N_UNTIL, "until",
           R"~("Evaluates a body until it yields a true value (neither none nor false)" body [block!])~");
void until_(int, const int*) {
    interp::Rounds body(arg(0));
    stack::push_loop_frame(&words::frame_body);
    for (;;) {
        stack::top = stack::arguments;
        interp::eval_round(body, false);
        if (thrown == stack::EXIT_CONTINUE) {
            thrown = stack::EXIT_NONE;
            continue;
        }
        Round r = after_round();
        if (r == ROUND_PASS) return;
        if (r == ROUND_BREAK) break;
        if (logic::is_true()) break;
    }
    stack::pop_frame_pass_result();
}

// repeat 'word value body. The counter sits in the value argument cell; the
// word is set in its own context (it is not local to the loop) and keeps its
// last value afterwards.
VYX_NATIVE(repeat_, 9, "repeat",
           R"~("Evaluates a body a number of times, setting a word to the number of each round")~"
           R"~( 'word [word!] value [integer! float!] body [block!])~");
void repeat_(int, const int*) {
    int32_t count = helpers::check_float_to_integer(arg(1));
    if (count < 1) {
        stack::store_result_only(&NONE);
        return;
    }
    Cell* call = stack::arguments;  // stack cells never move
    call[1] = Cell{TYPE_INTEGER, 0, 1, 0};
    interp::Rounds body(&call[2]);
    stack::top = call + 3;
    stack::push_loop_frame(&words::frame_body);
    stack::store_result_only(&UNSET);
    // The counter's cell holds the next round's number.
    for (int32_t left = count; left > 0;) {
        left -= int32_t(interp::eval_counted_rounds(body, uint32_t(left), &call[0], &call[1]));
        Round r = after_round();
        if (r == ROUND_PASS) return;
        if (r == ROUND_BREAK) break;
    }
    stack::pop_frame_pass_result();
}

// switch value cases /default case. A match with no block after it answers
// none, and counts as no match: the /default block runs when given.
VYX_NATIVE(switch_, 18, "switch",
           R"~("Evaluates the block that follows the first case equal to a value and returns its value, else none")~"
           R"~( value [any-type!] cases [block!])~"
           R"~( /default "Evaluates this block when no case matches" case [block!])~");
void switch_(int, const int* refs) {
    // The lookup compares through the datatypes' handlers, called through
    // pointers, some with cleanups: an opaque frame (runtime/raise.h).
    opaque_frames++;
    Cell answer = *helpers::select_in_block(true, true);
    opaque_frames--;
    if (type_of(&answer) == TYPE_BLOCK) {
        interp::do_block(&answer);
        return;
    }
    if (type_of(&answer) == TYPE_NONE && refs[native_switch_.refinement("default")] >= 0) {
        interp::do_block(arg(refs[native_switch_.refinement("default")]));
        return;
    }
    stack::store_result_only(&NONE);
}

// case cases /all. Conditions and branches run in a call frame named <anon>
// (no call trace shows it) whose cell 0 holds the value of the last branch
// taken; each condition is pushed above it. case/all answers the value of the
// last branch it ran, whatever the conditions after it gave.
VYX_NATIVE(case_, 19, "case",
           R"~("Evaluates the block that follows the first true condition (neither none nor false) and returns its value, else none")~"
           R"~( cases [block!] /all "Evaluates the block of every true condition, not only the first")~");
void case_(int, const int* refs) {
    bool all = refs[native_case_.refinement("all")] >= 0;
    Cell cases = *arg(0);
    if (cases.data1 >= blk::size(cases.data2)) {
        stack::store_result_only(&NONE);
        return;
    }
    stack::keep_result_only();  // cell 0 keeps the block reachable
    stack::push_call_frame(&words::frame_anon);
    stack::push(&NONE);
    bool taken = false;
    uint32_t pos = cases.data1;
    while (pos < blk::size(cases.data2)) {
        stack::top = stack::arguments + 1;
        pos = interp::eval_next_at(&cases, pos, blk::size(cases.data2), true);
        if (thrown) return;
        // The condition may have changed the block: read its tail anew.
        uint32_t end = blk::size(cases.data2);
        if (pos >= end) {
            Cell w = word::load("case");
            raise_error(err::script_need_value, &w);
        }
        const Cell* cond = stack::top - 1;
        if (type_of(cond) == TYPE_UNSET) raise_error(err::script_no_return);
        if (!logic::truth(cond)) {
            pos++;
            continue;
        }
        Cell next = *blk::at(cases.data2, pos);
        if (type_of(&next) == TYPE_BLOCK) {
            // The branch stays on the stack while it runs, in case the code
            // removes it from the block.
            stack::top = stack::arguments + 1;
            stack::push(&next);
            interp::eval_whole_block(&next, false);
            if (thrown) return;
            pos++;
        } else {
            stack::top = stack::arguments + 1;
            pos = interp::eval_next_at(&cases, pos, end, false);
            if (thrown) return;
        }
        if (!all) {
            stack::pop_frame_pass_result();
            return;
        }
        taken = true;
    }
    if (taken) {
        stack::pop_frame_pass_result();
        return;
    }
    stack::pop_frame_discard();
    stack::store_result_only(&NONE);
}

// The series loops: foreach, forall and remove-each.
//
// The body may do anything to the series it walks: shrink, clear or grow it,
// and a collection may move its buffer. So nothing is kept across a round but
// the position, in a cell of the native's own call on the value stack (the
// collector sees it there; stack cells never move): every step reads the
// series afresh and compares the position with the current tail.
//
// The loops make no local context: their words are set where they are bound
// and keep their last values afterwards.

namespace {

bool is_word_kind(int t) {
    return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD;
}

bool is_walkable(int t) {
    return series::is_block_like(t) || series::is_string_like(t) || t == TYPE_BINARY || t == TYPE_IMAGE ||
           t == TYPE_VECTOR;
}

// Whether the position lies before the series' current tail (an image's is
// its pixel count).
bool in_range(const Cell* pos) {
    if (type_of(pos) == TYPE_IMAGE) return pos->data1 < image::pixel_count(pos);
    return pos->data1 < series::length_from_head(pos);
}

// The element at `offset` from the position, none past the tail: the cell of
// a block, a char! of a string, an integer! of a binary!, a vector's number.
Cell element(const Cell* pos, uint32_t offset) {
    Cell s = *pos;
    if (series::is_block_like(type_of(&s))) {
        uint32_t k = s.data1 + offset;
        return k < blk::size(s.data2) ? *blk::at(s.data2, k) : NONE_CELL;
    }
    auto pick = reinterpret_cast<act::Pick>(actions::get_action(type_of(&s), &s, A_PICK));
    // An action's handler is called through a pointer: an opaque frame
    // (runtime/raise.h), as the actions' table counts it.
    opaque_frames++;
    Cell v = *pick(&s, int(offset) + 1, nullptr);
    opaque_frames--;
    return v;
}

void set_word(const Cell* word, const Cell* value) {
    Cell w = *word;  // an unbound word must not be written back into a block
    Cell v = *value;
    context::set(&w, &v);
}

// The group size of the word argument: 1 for a word, else the length of the
// words block (none of which may be other than a word kind).
uint32_t group_size(const Cell* words, const Cell* series) {
    if (type_of(words) == TYPE_WORD) {
        if (type_of(series) == TYPE_MAP) raise_error(err::script_invalid_arg, words);
        return 1;
    }
    uint32_t n = blk::length(words);
    if (n == 0) raise_error(err::script_invalid_arg, words);
    for (uint32_t i = 0; i < n; i++) {
        Cell w = *blk::at(words->data2, words->data1 + i);
        if (!is_word_kind(type_of(&w))) raise_error(err::script_invalid_arg, &w);
    }
    if (type_of(series) == TYPE_MAP && n != 2) raise_error(err::script_invalid_arg, words);
    return n;
}

// A block of words is walked with a copy of each word in a cell of the call
// (`held`, n cells pushed before the loop's frame), so that each copy keeps
// the index of its value cell from round to round, as a single word does.
// The body may change the block: before each round every copy is checked
// against the word the block holds at its place and made again when it
// differs. Answers whether the block still holds exactly the n words.
bool hold_words(const Cell* words, Cell* held, uint32_t n) {
    SeriesBuffer* b = node_buffer(words->data2);
    uint32_t size = b->length();
    if (words->data1 > size || size - words->data1 != n) return false;
    const Cell* w = b->read_cells() + words->data1;
    for (uint32_t i = 0; i < n; i++)
        if (((w[i].header ^ held[i].header) & TYPE_MASK) || w[i].data1 != held[i].data1 ||
            w[i].data2 != held[i].data2)
            held[i] = w[i];
    return true;
}

// The n cells of held words, pushed (none for a single word: the call's
// own cell is its copy).
Cell* push_held(const Cell* words, uint32_t n) {
    Cell* held = stack::top;
    if (type_of(words) == TYPE_WORD) return held;
    for (uint32_t i = 0; i < n; i++) stack::push(&UNSET);
    return held;
}

// One step: when the position is in range, sets the word (the call's cell),
// or the n words of the block (through their held copies), from it and
// advances the position by n. Answers whether the body is to run.
bool step(Cell* words, Cell* pos, uint32_t n, Cell* held) {
    if (!in_range(pos)) return false;
    if (type_of(words) == TYPE_WORD) {
        // The word is the call's own cell: it keeps the index of the value
        // cell the first round finds.
        Cell v = element(pos, 0);
        pos->data1++;
        context::set_again(words, &v);
        return true;
    }
    bool held_good = hold_words(words, held, n);
    if (type_of(pos) == TYPE_MAP) {
        bool any = map::copy_pairs(words, pos, n, held_good ? held : nullptr);
        pos->data1 += n;
        return any;
    }
    if (series::is_block_like(type_of(pos))) {
        set_words_from_series(words, pos, false, false, false, held_good ? held : nullptr);
    } else if (type_of(pos) == TYPE_IMAGE) {
        // The body may have put something other than a word into the block.
        for (uint32_t i = 0; i < n && words->data1 + i < blk::size(words->data2); i++) {
            Cell w = *blk::at(words->data2, words->data1 + i);
            if (!is_word_kind(type_of(&w))) raise_error(err::script_invalid_arg, &w);
        }
        image::assign_words(words, pos, n);
    } else {
        // The body may have shortened the words block too.
        for (uint32_t i = 0; i < n && words->data1 + i < blk::size(words->data2); i++) {
            Cell v = element(pos, i);
            Cell w = *blk::at(words->data2, words->data1 + i);
            if (!is_word_kind(type_of(&w))) raise_error(err::script_invalid_arg, &w);
            set_word(&w, &v);
        }
    }
    pos->data1 += n;
    return true;
}


}  // namespace

// foreach 'word series body. The series argument cell is the position.
VYX_NATIVE(foreach_, 11, "foreach",
           R"~("Evaluates a body for each value, or each group of values, of a series or map, with the words set to them")~"
           R"~( 'word [word! block!] series [series! map!] body [block!])~");
void foreach_(int check, const int* refs) {
    if (check) native_foreach_.check(refs);
    Cell* call = stack::arguments;
    uint32_t n = group_size(&call[0], &call[1]);
    int t = type_of(&call[1]);
    if (!is_walkable(t) && t != TYPE_MAP) raise_error(err::internal_not_done);
    stack::top = call + 3;
    Cell* held = push_held(&call[0], n);
    stack::push_loop_frame(&words::frame_body);
    stack::store_result_only(&UNSET);
    for (;;) {
        if (!step(&call[0], &call[1], n, held)) break;
        Round r = run_round(&call[2]);
        if (r == ROUND_PASS) return;
        if (r == ROUND_BREAK) break;
    }
    stack::pop_frame_pass_result();
}

// forall 'word body. Cell 2 keeps the word's series as it was before the loop;
// the word is set through the call's own cell, which keeps its index.
VYX_NATIVE(forall_, 12, "forall",
           R"~("Evaluates a body for each position of the series a word holds, moving the word along")~"
           R"~( 'word [word!] body [block!])~");
void forall_(int check, const int* refs) {
    if (check) native_forall_.check(refs);
    Cell* call = stack::arguments;
    Cell start = *context::get(&call[0]);
    if (!is_walkable(type_of(&start))) helpers::raise_expect_arg(0, type_of(&start));
    stack::top = call + 2;
    stack::push(&start);
    stack::push_loop_frame(&words::frame_body);
    stack::store_result_only(&UNSET);
    for (;;) {
        Cell pos = *context::get(&call[0]);
        if (!is_walkable(type_of(&pos)) || !in_range(&pos)) break;
        Round r = run_round(&call[1]);
        if (r == ROUND_PASS) return;
        // After a break the word stays where the body left it.
        if (r == ROUND_BREAK) {
            stack::pop_frame_pass_result();
            return;
        }
        pos = *context::get(&call[0]);
        if (type_of(&pos) != type_of(&call[2]) || pos.data2 != call[2].data2)
            raise_error(err::script_bad_loop_series, &pos);
        pos.data1++;
        context::set_again(&call[0], &pos);
        if (!in_range(&pos)) break;
    }
    context::set(&call[0], &call[2]);
    stack::pop_frame_pass_result();
}

namespace {

// The groups remove-each has judged and not yet taken out. Removing each one
// as soon as it is judged moves the whole rest of the series every time, which
// makes the loop quadratic; they are instead noted here and taken out together
// in one pass: when the loop ends (also by break, or by an error, a throw or a
// return leaving it), and after a round in which the body changed the
// series' length, or made it owned by an object, whose handlers hear of
// every removal. Meanwhile the body sees the values it has judged still in
// place; a hash!'s index, which its own actions keep in step with whatever
// the body does, is entered anew once the cells are taken out.
class PendingRemovals {
public:
    explicit PendingRemovals(const Cell* s) : series_(*s) { expected_ = series::buffer_of(s)->length(); }
    PendingRemovals(const PendingRemovals&) = delete;
    PendingRemovals& operator=(const PendingRemovals&) = delete;
    ~PendingRemovals() { flush(); }

    // A series whose removals may wait: the kinds whose elements are plain
    // units of the buffer (a hash!'s cells too), with no owner.
    static bool may_wait(const Cell* s) {
        int t = type_of(s);
        bool plain = series::is_block_like(t) || series::is_string_like(t) || t == TYPE_BINARY || t == TYPE_VECTOR;
        return plain && !(series::buffer_of(s)->flags & series_flag::OWNED);
    }
    // Notes the `count` elements from `start` (at or after the last ones noted).
    void note(uint32_t start, uint32_t count) {
        if (!runs_.empty() && runs_.back().first + runs_.back().second == start)
            runs_.back().second += count;
        else
            runs_.push_back({start, count});
    }
    // Whether the body left the series as the noted positions take it.
    bool still_valid() const {
        const SeriesBuffer* b = series::buffer_of(&series_);
        return b->length() == expected_ && !(b->flags & series_flag::OWNED);
    }
    // Takes the noted groups out; answers how many elements went.
    uint32_t flush() {
        if (runs_.empty()) return 0;
        SeriesBuffer* b = series::buffer_of(&series_);
        uint32_t shift = series::unit_shift(b->unit());
        uint32_t n = b->length();
        uint8_t* data = b->head();
        uint32_t to = std::min(runs_.front().first, n);
        for (size_t i = 0; i < runs_.size(); i++) {
            uint32_t from = std::min(runs_[i].first + runs_[i].second, n);
            uint32_t next = i + 1 < runs_.size() ? std::min(runs_[i + 1].first, n) : n;
            if (next > from && to != from) std::memmove(data + (to << shift), data + (from << shift), (next - from) << shift);
            if (next > from) to += next - from;
        }
        b->tail = b->offset + (to << shift);
        runs_.clear();
        expected_ = to;
        if (type_of(&series_) == TYPE_HASH && series_.data3) rehash_block_into_index(series_.data3);
        return n - to;
    }
    // After the body changed the series: what was noted goes now, and the
    // count is kept from the series as the body left it.
    uint32_t resync() {
        uint32_t removed = flush();
        expected_ = series::buffer_of(&series_)->length();
        return removed;
    }

private:
    Cell series_;
    uint32_t expected_;
    std::vector<std::pair<uint32_t, uint32_t>> runs_;
};

// The rounds of remove-each, its cells set up. The removals noted and not yet
// made have a cleanup that makes them: the caller counts an opaque frame
// while this runs, so that a raise in the body unwinds through here.
[[gnu::noinline]] void remove_each_rounds(Cell* call, uint32_t n, Cell* held) {
    std::optional<PendingRemovals> pending;
    if (PendingRemovals::may_wait(&call[1])) pending.emplace(&call[1]);
    for (;;) {
        if (!step(&call[0], &call[1], n, held)) break;
        Round r = run_round(&call[2]);
        if (r == ROUND_PASS) return;
        if (r == ROUND_BREAK) break;
        Cell* pos = &call[1];
        if (pending && !pending->still_valid()) {
            // Only groups before this one wait.
            uint32_t gone = pending->resync();
            pos->data1 = pos->data1 >= gone ? pos->data1 - gone : 0;
            if (!PendingRemovals::may_wait(pos)) pending.reset();
        }
        if (r == ROUND_CONTINUE || !logic::truth(stack::arguments)) continue;
        uint32_t start = pos->data1 >= n ? pos->data1 - n : 0;
        if (pending) {
            uint32_t len = series::buffer_of(pos)->length();
            if (start < len) pending->note(start, std::min(n, len - start));
            continue;
        }
        pos->data1 = start;
        Cell part{TYPE_INTEGER, 0, n, 0};
        auto remove = reinterpret_cast<act::Remove>(actions::get_action(type_of(pos), pos, A_REMOVE));
        Cell s = *pos;
        // The owner of the series may hear of the removal and run code.
        remove(&s, n == 1 ? nullptr : &part, nullptr);
    }
}

}  // namespace

// remove-each 'word data body. The data argument cell is the position; cell 3
// keeps the series at its starting index for the result. The groups the body
// answers true for are taken out in one pass when the loop ends (see
// PendingRemovals); from a series with an owner each is removed right after
// its body answers, through the remove action.
VYX_NATIVE(remove_each, 13, "remove-each",
           R"~("Removes the values, or groups of values, of a series for which a body yields a true value (neither none nor false)")~"
           R"~( 'word [word! block!] data [series!] body [block!])~");
void remove_each(int check, const int* refs) {
    if (check) native_remove_each.check(refs);
    Cell* call = stack::arguments;
    uint32_t n = group_size(&call[0], &call[1]);
    // An image's pixels cannot be removed: refused before any round runs.
    if (type_of(&call[1]) == TYPE_IMAGE) helpers::raise_expect_arg(1, TYPE_IMAGE);
    if (!is_walkable(type_of(&call[1]))) raise_error(err::internal_not_done);
    stack::top = call + 3;
    stack::push(&call[1]);
    Cell* held = push_held(&call[0], n);
    stack::push_loop_frame(&words::frame_body);
    opaque_frames++;
    remove_each_rounds(call, n, held);
    opaque_frames--;
    if (thrown) return;
    stack::store_result_only(&call[3]);
    stack::pop_frame_pass_result();
}

// Exits --------------------------------------------------------------------------

namespace {

VYX_NATIVE(break_, N_BREAK, "break",
           R"~("Leaves the innermost loop" /return "Makes the loop return a value" value [any-type!])~");
void break_(int, const int* refs) { stack::raise_break(refs[native_break_.refinement("return")] >= 0, false); }
VYX_NATIVE(continue_, N_CONTINUE, "continue",
           R"~("Goes on with the next round of the innermost loop")~");
void continue_(int, const int*) { stack::raise_break(false, true); }
VYX_NATIVE(exit_, N_EXIT, "exit",
           R"~("Leaves the innermost function, which returns unset")~");
void exit_(int, const int*) { stack::raise_return(false, false); }
VYX_NATIVE(return_, N_RETURN, "return",
           R"~("Leaves the innermost function, which returns a value" value [any-type!])~");
void return_(int, const int*) { stack::raise_return(true, false); }

VYX_NATIVE(throw_, N_THROW, "throw",
           R"~("Throws a value to the nearest catch" value [any-type!])~"
           R"~( /name "Throws it to the nearest catch of that name" word [word!])~");
void throw_(int, const int* refs) {
    // The name (unset for an unnamed throw) sits right after the value,
    // where catch looks for it.
    Cell name = refs[native_throw_.refinement("name")] >= 0 ? *arg(refs[native_throw_.refinement("name")]) : UNSET;
    if (interp::tracing) trace::fire(trace::EV_THROW, 0, 0, nullptr, stack::arguments);
    stack::top = stack::arguments + 1;
    stack::push(&name);
    stack::raise_throw(stack::EXIT_THROW);
}

// Does a catch with this name receive a throw with that name? A catch
// without a name takes every throw; a named one only named throws whose
// name matches (names compare without case).
bool catches(const Cell* wanted, const Cell* name) {
    if (type_of(wanted) == TYPE_NONE) return true;
    if (!is_any_word(type_of(name))) return false;
    int32_t s = symbol::resolve(int32_t(name->data2));
    if (type_of(wanted) == TYPE_BLOCK) {
        for (uint32_t i = wanted->data1; i < blk::size(wanted->data2); i++)
            if (symbol::resolve(int32_t(blk::at(wanted->data2, i)->data2)) == s) return true;
        return false;
    }
    return symbol::resolve(int32_t(wanted->data2)) == s;
}

VYX_NATIVE(catch_, N_CATCH, "catch",
           R"~("Evaluates a block and returns the value thrown to it, else the block's value" block [block!])~"
           R"~( /name "Catches only the throws of these names" word [word! block!])~");
void catch_(int, const int* refs) {
    Cell block = *arg(0);
    Cell wanted = refs[native_catch_.refinement("name")] >= 0 ? *arg(refs[native_catch_.refinement("name")]) : NONE;
    if (type_of(&wanted) == TYPE_BLOCK) {
        for (uint32_t i = wanted.data1; i < blk::size(wanted.data2); i++) {
            if (type_of(blk::at(wanted.data2, i)) == TYPE_WORD) continue;
            Cell w = word::load("name");
            raise_error(err::script_invalid_refine_arg, &w, &wanted);
        }
    }
    stack::keep_result_only();
    stack::push_catch_frame(&words::frame_body);
    protect::State saved = protect::State::save();
    interp::eval_whole_block(&block, false);
    if (thrown != stack::EXIT_THROW) {
        if (thrown) return;
        stack::pop_frame_pass_result();
        return;
    }
    // The catch frame is on top; its base holds the thrown value and name.
    Cell value = stack::arguments[0];
    Cell name = stack::arguments[1];
    uint32_t origin = stack::throw_origin;
    saved.restore();
    stack::pop_frame_discard();
    if (!catches(&wanted, &name)) {
        // Not ours: throw it on from this call, still from where it began.
        stack::throw_origin = origin;
        stack::arguments[0] = value;
        stack::top = stack::arguments + 1;
        stack::push(&name);
        stack::raise_throw(stack::EXIT_THROW);
        return;
    }
    stack::store_result_only(&value);
    if (interp::tracing) trace::fire(trace::EV_CATCH, 0, 0, nullptr, stack::arguments);
}

VYX_NATIVE(try_, N_TRY, "try",
           R"~("Evaluates a block and returns its value, or the error it raised as an error! value")~"
           R"~( block [block!] /all "Also catches break, continue, return, exit and throw")~"
           R"~( /keep "Keeps the call trace in the error")~");
void try_(int, const int* refs) {
    try_block(*arg(0), refs[native_try_.refinement("all")] >= 0, refs[native_try_.refinement("keep")] >= 0);
}

}  // namespace

void try_caught(protect::Guard& guard, bool keep, bool error_wanted) {
    // The frames cut off are no roots any more, yet /keep reads the
    // contexts they name: nothing collects until it has.
    std::optional<collector::Pause> no_collection;
    if (keep) no_collection.emplace();
    // Everything above the try frame is cut; the error is the answer.
    Cell* error = stack::push_slot();
    if (error_wanted)
        helpers::error_at(error, guard.error_made());
    else
        *error = NONE;
    // The frame records above the try frame are still as the raise
    // left them: /keep turns them into the error's call stack now,
    // before anything pushes a frame over them.
    if (keep) error::set_stack(error);
    // An error is made where nothing may collect (see error::create):
    // a loop whose only allocations are the errors it catches would
    // never collect at all. What they cost is collected here when it is
    // due, everything rooted again.
    if (!keep && collection_due(0)) collector::collect_if_active();
}

void try_block(Cell block, bool all, bool keep, bool error_wanted) {
    // An error raised in the block comes here by a jump when it can.
    try_block_by(all, keep, error_wanted, [&block]() INLINE_LAMBDA { interp::eval_whole_block(&block, false); });
}

}  // namespace vyx::natives
