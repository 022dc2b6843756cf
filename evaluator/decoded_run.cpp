// The decoded runner: a block's whole evaluation, which runs its decoded
// form while that holds and the walker from wherever it stops holding.
#include "evaluator/interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datatypes/context.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/arg_frame.h"
#include "evaluator/compiled.h"
#include "evaluator/decoded.h"
#include "evaluator/helpers.h"
#include "evaluator/natives.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "evaluator/trap.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/raise.h"
#include "evaluator/interp_walk.h"

namespace vyx::interp {

// The decoder's reading of a refined call (see decoded::refined).
bool refined_layout(const Cell* fn, Node desc, const Cell& path, uint64_t* out, uint32_t& count, uint32_t& named);

// See lean_try.
uint32_t lean_blocked = 0;

namespace {

// Decoded blocks ---------------------------------------------------------------
//
// The second evaluation of a block from the same position decodes it (see
// decoded.h): each whole expression becomes a tree of steps made with the
// bindings of that moment. Running a step does what the walker's step does,
// frames and errors included, without finding out again what the code is: a
// call's arguments are the steps that follow it, an operator's right operand
// the step after the operator. The words a step reads are copies kept in the
// step (the block is unchanged while its record describes it), with the index
// of their value found once; a word's value cell is kept in the step while
// buffers stay where they are, and a function body's own words are read in
// its call's cells. A callee or operator word is known to hold the value
// decoded before it is relied on (see held_value); when it differs, when anything
// wrote to the block, or when a step ended elsewhere than decoded, the walker
// takes over from that position for the rest of the expression, and the rest
// of the block.
//
// What is seen of a run is the walker's: the same frames (a conditional's,
// an operator's around an operand that runs code, a set-word's), the same
// near for errors (each block run registers in `running`), the same poll
// points. Where nothing can run or fail (a value, a word, number arithmetic,
// a conditional choosing a branch of one value), no frame or registration
// could ever be seen, and none is made.

using decoded::Op;

void short_block(const Cell* block, bool keep);
uint32_t run_decoded_block(Node node, uint32_t pos, uint32_t end, Cell* base, Cell* cursor);
[[gnu::always_inline]] inline uint32_t run_decoded(decoded::Record* rec, Node node, uint32_t pos, uint32_t end,
                                                 Cell* base, Cell* cursor, uint32_t from = 0,
                                                 Node fctx = NO_FUNCTION, Cell* fbase = nullptr);
[[gnu::always_inline]] inline void decoded_block_run(const Cell* block, bool keep);
[[gnu::always_inline]] inline bool several_run(const Cell* block, bool keep, decoded::Record* r,
                                              Node fctx = NO_FUNCTION, Cell* fbase = nullptr);
void single_block(decoded::Record* r, const Cell* block, bool keep);
template <bool one_call = false>
[[gnu::always_inline]] inline void inline_block_run(const Run& x, const Op* op, bool keep);
void block_by_parts(const Cell* block, bool keep, decoded::Record* r);
bool quick_call_step(const Run& x, const decoded::Op* op);
bool trapped_call(const Run& x, const Op* op, Cell* fn, uint32_t symbol, Node ctx, bool lean = false);
void rest_of_block(const Cell* block, bool keep, decoded::Record* r, uint32_t from, Cell* base,
                   Node fctx = NO_FUNCTION, Cell* fbase = nullptr);

// The decoded tier's part of a block's whole evaluation (see
// whole_block_run): a block evaluated again runs from its decoded form while
// that holds; the walker goes on from wherever it stops holding.
[[gnu::always_inline]] inline uint32_t decoded_part(Node node, uint32_t pos, uint32_t end, Cell* base,
                                                    Running& here) {
    // Nothing has allocated since the block's buffer was read.
    SeriesBuffer* buffer = node_buffer(node);
    decoded::Record* r = decoded::find(node);
    if (r && r->decoded && r->pos == pos && describes(r, buffer))
        return r->tops.empty() ? pos : run_decoded(r, node, pos, end, base, &here.block);
    return run_decoded_block(node, pos, end, base, &here.block);
}

}  // namespace

namespace {

// eval_whole_block for a block whose record is null, or not found good, or
// of several whole expressions (`r` then): those that run nothing taken at
// once from the first, the rest as its parts (see decoded_part).
[[gnu::noinline]] void block_by_parts(const Cell* block, bool keep, decoded::Record* r) {
    if (r && several_run(block, keep, r)) return;
    whole_block_run(block, keep, [](Node node, uint32_t pos, uint32_t end, Cell* base, Running& here)
                                     INLINE_LAMBDA { return decoded_part(node, pos, end, base, here); });
}

}  // namespace

void decoded_whole_block(const Cell* block, bool keep) { decoded_block_run(block, keep); }

namespace {

using decoded::same_value;

// The value cell `v` found for a step's word, kept as step_word reads it
// next: in the step, or as the run's function values.
[[gnu::always_inline]] inline void keep_cell(const Op* op, const Run& x, const Cell* v) {
    if (!v) return;
    if (op->keeps_slot) {
        op->slot = v;
        op->moved = buffers_moved;
    } else if (op->frame_word && !x.pinned) {
        x.fctx = op->word.data1;
        x.fbase = const_cast<Cell*>(v) - op->word.data3;
    }
}

[[gnu::noinline]] const Cell* find_step_word(const Op* op, const Run& x) {
    const Cell* w = &op->word;
    int32_t index = int32_t(w->data3);
    if (index < 0) return context::get_value_ptr(int32_t(w->data2), w->data1);
    const Cell* v = context::value_at(w->data1, index);
    keep_cell(op, x, v);
    return v;
}

// The value of the word a step keeps (bound when decoded), or null when it
// cannot be read now. A word of the function whose body the run belongs to
// is read in that call's values; the value cell of a word whose context keeps
// its values in a series is kept in the step until buffers move.
[[gnu::always_inline]] inline const Cell* step_word(const Op* op, const Run& x) {
    if (op->frame_word) {
        if (op->word.data1 == x.fctx) [[likely]] return x.fbase + op->word.data3;
    } else if (op->moved == buffers_moved) [[likely]] {
        return op->slot;
    }
    return find_step_word(op, x);
}

// decoded::operator_follows, a word of the run's function call read in the
// call's values (see step_word): a function's context forgets where its
// values are when a decoded call runs its body.
[[gnu::always_inline]] inline bool operator_follows(const Op* op, const Run& x) {
    if (!op->check_next) return false;
    const Cell* w = &op->after;
    if (w->data1 == x.fctx && int32_t(w->data3) >= 0) return type_of(x.fbase + w->data3) == TYPE_OP;
    return decoded::operator_follows(op);
}

// A step's word found holding a value other than the one its step relies on
// while no callable or object was replaced: a writer of value cells that
// does not count its replacements (see replacing_value).
#ifndef NDEBUG
[[gnu::noinline, gnu::cold]] void held_broken(const Op* op) {
    std::fprintf(stderr, "decoded step at %u: its word no longer holds its value, uncounted\n", op->pos);
    std::abort();
}
#endif

// held_value's reading of the word, when the count says it may have changed.
[[gnu::noinline]] const Cell* check_held(const Op* op, const Run& x) {
    const Cell* v = step_word(op, x);
    if (!v || !same_value(v, &op->value)) return nullptr;
    if (op->keeps_slot) op->held = callees_replaced;
    return &op->value;
}

// The value of a callee's or operator's word (a K_CALL, K_COND or K_PAIR
// step), the step's `value`, while the word still holds it; null otherwise.
// A word whose context keeps its values in a series, found holding it once,
// holds it while no callable or object was replaced in a value cell since
// (see callees_replaced): it is not read again then. A function's own words
// are read at every step, as a call's values are its own.
[[gnu::always_inline]] inline const Cell* held_value(const Op* op, const Run& x) {
    if (op->held == callees_replaced) [[likely]] {
#ifndef NDEBUG
        const Cell* v = step_word(op, x);
        if (!v || !same_value(v, &op->value)) held_broken(op);
#endif
        return &op->value;
    }
    return check_held(op, x);
}

// The number a value step, or a word step whose word holds one, stands for;
// null otherwise.
[[gnu::always_inline]] inline const Cell* number_step(const Op* c, const Run& x) {
    const Cell* v;
    if (c->kind == decoded::K_VALUE) {
        v = &c->value;
    } else if (c->kind == decoded::K_WORD) {
        v = step_word(c, x);
        if (!v) return nullptr;
    } else {
        return nullptr;
    }
    return is_plain_number(v) ? v : nullptr;
}

// The value of an operand step of quick arithmetic (a value, or a word), or
// null when its word cannot be read.
[[gnu::always_inline]] inline const Cell* operand_value(const Op* c, const Run& x) {
    return c->kind == decoded::K_VALUE ? &c->value : step_word(c, x);
}

// An expression the decoder found to be numbers and fast operators only
// (`n - 1`, `i < 10`), its value computed into `out` as the walker's quick
// step computes it; false when anything differs from what was decoded or an
// operand is not a number (`out` may have changed then, nothing else has).
// Nothing here allocates or runs.
// quick_value_of for one operator between two numbers (QUICK_PAIR): its
// operands read before the operator is checked (reading runs nothing, so
// the order is not seen). Which operands are numbers fast_math tells: it
// refuses any others.
[[gnu::always_inline]] inline bool quick_pair_value(const Run& x, const Op* op, Cell* out) {
    const Op* p = op + 2;
    const Cell* a = operand_value(op + 1, x);
    const Cell* b = operand_value(op + 3, x);
    if (!a || !b || !held_value(p, x)) return false;
    *out = *a;
    return fast_math(Fast(p->fast), out, b) && !operator_follows(op, x);
}

[[gnu::always_inline]] inline bool quick_value_of(const Run& x, const Op* op, Cell* out) {
    if (op->fast == decoded::QUICK_PAIR) return quick_pair_value(x, op, out);
    const Cell* v = number_step(op + 1, x);
    if (!v) return false;
    *out = *v;
    const Op* stop = op + op->size;
    for (const Op* c = op + 2; c < stop; c += 2) {
        const Cell* right;
        if (!held_value(c, x) || !(right = number_step(c + 1, x)) ||
            !fast_math(Fast(c->fast), out, right))
            return false;
    }
    return !operator_follows(op, x);
}

bool quick_calls_value(const Run& x, const Op* op);

// The same, pushed. With `calls`, an expression of calls too (see
// QUICK_CALLS).
// The step's `fast` (one of Quick, or 0: none) is what it was decoded as,
// read by the caller: one operator between two numbers, the most common,
// is asked first.
template <bool calls>
[[gnu::always_inline]] inline bool quick_decoded(const Run& x, const Op* op, uint8_t fast) {
    if (fast == decoded::QUICK_PAIR) [[likely]] {
        if (!quick_pair_value(x, op, stack::top)) return false;
    } else if (fast == decoded::QUICK_CALLS || fast == 0) {
        return calls && fast && quick_calls_value(x, op);
    } else if (!quick_value_of(x, op, stack::top)) {
        return false;
    }
    stack::push_slot();
    return true;
}
template <bool calls>
[[gnu::always_inline]] inline bool quick_decoded(const Run& x, const Op* op) {
    return quick_decoded<calls>(x, op, op->fast);
}

// The truth of a condition step that is quick arithmetic ending in a
// comparison of two integers (`n < 2`), as the comparison would answer it:
// 1 or 0, or -1 when it is anything else (nothing has changed then).
[[gnu::always_inline]] inline int quick_truth(const Run& x, const Op* op) {
    if (op->kind != decoded::K_EXPR || op->fast != decoded::QUICK_PAIR) return -1;
    const Op* p = op + 2;
    if (p->fast < FAST_LT) return -1;
    const Cell* a = operand_value(op + 1, x);
    const Cell* b = operand_value(op + 3, x);
    if (!a || !b || type_of(a) != TYPE_INTEGER || type_of(b) != TYPE_INTEGER || !held_value(p, x) ||
        operator_follows(op, x))
        return -1;
    int32_t l = int32_t(a->data2), r = int32_t(b->data2);
    switch (p->fast) {
    case FAST_LT: return l < r;
    case FAST_GT: return l > r;
    case FAST_LE: return l <= r;
    case FAST_GE: return l >= r;
    case FAST_EQ: return l == r;
    default: return l != r;
    }
}

uint32_t run_call(const Run& x, const Op* op);
uint32_t run_method(const Run& x, const Op* op);
uint32_t run_refined(const Run& x, const Op* op);
// A step run_step has no road of its own for: a refined call, or one the
// walker takes.
[[gnu::noinline]] uint32_t run_other(const Run& x, const Op* op) {
    if (op->kind == decoded::K_REFINED) return run_refined(x, op);
    return eval_one_expression(x.code, op->pos, x.end(), op->no_infix);
}
uint32_t run_cond(const Run& x, const Op* op);
// What a decoded conditional does, found without running anything: its
// callee guarded, and, when its condition is a comparison of two integers
// and no operator follows the branches, the branch it takes.
struct Choice {
    enum Kind { WALK, GENERAL, BRANCH, NO_BRANCH } kind;
    const Cell* callee;  // GENERAL, BRANCH: the callee's value
    const Op* branch;    // BRANCH: the branch step
};

[[gnu::always_inline]] inline Choice find_choice(const Run& x, const Op* op);
[[gnu::always_inline]] inline bool choice_value(const Run& x, const Choice& ch);
[[gnu::always_inline]] inline uint32_t cond_steps(const Run& x, const Op* op, const Choice& ch, bool tried = false);
void run_inline(const Run& x, const Op* op, bool keep);
uint32_t run_expr(const Run& x, const Op* op);
uint32_t run_set(const Run& x, const Op* op);
template <bool calls>
[[gnu::always_inline]] inline bool quick_set_step(const Run& x, const Op* op);
template <bool calls = true>
[[gnu::always_inline]] inline bool quick_step(const Run& x, const Op* op);
bool quick_call_step(const Run& x, const Op* op);
template <bool here>
[[gnu::always_inline]] inline void block_in_run(const Cell* block, bool keep, const Run& x);
int early_step(const Run& x, const Op* op);

// Runs a step, its value pushed. `ran` tells whether anything ran (which may
// have changed the code).
[[gnu::always_inline]] inline uint32_t run_step(const Run& x, const Op* op, bool& ran) {
    ran = false;
    // Traced, only values, words, calls and operators run decoded (see
    // walker_traced).
    if (tracing && op->kind != decoded::K_VALUE && op->kind != decoded::K_WORD && op->kind != decoded::K_CALL &&
        op->kind != decoded::K_EXPR) [[unlikely]] {
        ran = true;
        return eval_one_expression(x.code, op->pos, x.end(), op->no_infix);
    }
    switch (op->kind) {
    case decoded::K_VALUE: stack::push(&op->value); return op->next;
    case decoded::K_WORD: {
        const Cell* v = step_word(op, x);
        if (is_plain_value(v)) [[likely]] {
            stack::push(v);
            return op->next;
        }
        break;
    }
    case decoded::K_EXPR:
        if (!tracing && quick_decoded<true>(x, op)) return op->next;
        ran = true;
        return run_expr(x, op);
    case decoded::K_PAREN:
        ran = true;
        block_in_run<false>(&op->value, true, x);
        return op->next;
    case decoded::K_BLOCK:
        ran = true;
        run_inline(x, op, true);
        return op->next;
    case decoded::K_CALL: ran = true; return run_call(x, op);
    case decoded::K_METHOD: ran = true; return run_method(x, op);
    case decoded::K_COND: ran = true; return run_cond(x, op);
    case decoded::K_SET:
        if (quick_set_step<true>(x, op)) return op->next;
        ran = true;
        return run_set(x, op);
    default: break;
    }
    ran = true;
    return run_other(x, op);
}


// After a step that ran something: whether the decoded form holds from `pos` on.
[[gnu::always_inline]] inline bool on_track(const Run& x, const Op* op, uint32_t pos) {
    return pos == op->next && still_good(x);
}

// After a step of a whole expression (of a block, an argument, a set-word's
// value, a condition) that ran something: when the decoded form no longer
// holds from `pos` (the step ended elsewhere, or the code changed under it),
// the walker's operators go on with its value (at `value`) from there, as
// they would have had the expression been walked. Answers where it ends.
[[gnu::noinline]] uint32_t finish_off_track(const Run& x, uint32_t pos, Cell* value) {
    return stack::thrown ? pos : infix_tail(x.code, pos, x.end(), value);
}
// finish_off_track unless the step `op` ended where it was decoded to end,
// the form still good. An expression that ran to the end of its block
// (`end`) has nothing after it the walker could take.
[[gnu::always_inline]] inline uint32_t finish_step(const Run& x, const Op* op, uint32_t pos, Cell* value,
                                                   uint32_t end) {
    return pos >= end || on_track(x, op, pos) ? pos : finish_off_track(x, pos, value);
}

// Runs a block's whole expressions from its decoded form while that holds;
// answers where the walker goes on (the end when all ran). A pending exit
// answers at once, the walker's loop then leaving.
// `rec` is the block's decoded record, found good for this evaluation;
// `fctx`, `fbase` the function call whose body it is (see Run), if known.
[[gnu::always_inline]] inline uint32_t run_decoded(decoded::Record* rec, Node node, uint32_t pos, uint32_t end,
                                                 Cell* base, Cell* cursor, uint32_t from, Node fctx, Cell* fbase) {
    decoded::hold(rec);
    Run x{rec, node, fctx, fbase, rec->extent};
    const decoded::Op* ops = rec->ops.data();
    const uint32_t* t = rec->tops.data() + from;
    const uint32_t* stop = rec->tops.data() + rec->tops.size();
    bool ran = false;
    for (; t < stop; t++) {
        const decoded::Op* op = ops + *t;
        // Each expression may have changed the code the next one relies on.
        if (pos != op->pos || (ran && !still_good(x))) break;
        cursor->data1 = pos;
        stack::top = base;
        uint32_t start = pos;
        pos = run_step(x, op, ran);
        if (ran) pos = finish_step(x, op, pos, base, end);
        if (!between_expressions(node, start, base)) {
            pos = end;
            break;
        }
    }
    decoded::let_go(rec);
    return pos;
}

// The same for a block whose record is not known good: made, or decoded,
// or run when it is.
[[gnu::noinline]] uint32_t run_decoded_block(Node node, uint32_t pos, uint32_t end, Cell* base, Cell* cursor) {
    decoded::Record* rec = decoded_record(node, pos, end);
    return rec ? run_decoded(rec, node, pos, end, base, cursor) : pos;
}

// single_run's end of a trapped step (see trapped_step) that left an exit
// pending, a request or a tracer: the block's bookkeeping made after the
// fact, as it would have been around the step.
[[gnu::noinline]] void after_trapped_step(const Cell* block, bool keep, Cell* base, uint32_t library) {
    uint32_t outer_library = library_frames;
    library_frames = library;
    Running here{*block, running};
    if (!library) running = &here;
    bool whole = between_expressions(block->data2, here.block.data1, base);
    running = here.outer;
    library_frames = outer_library;
    if (!whole) return;
    stack::top = base + 1;
    if (!keep) *stack::arguments = *base;
}

// single_run's step when it is a trapped call by a word (`attempt [...]`,
// see trapped_call) that ends the block: made with none of the block's
// bookkeeping around it. Until the trap is set nothing can fail or be seen
// (trapped_call answers false before then instead), and what runs under it
// keeps its own; the caught error is dropped. The block's bookkeeping is
// made afterwards only when something may look at it (see
// after_trapped_step). False, with nothing done, when single_run must make
// the step.
[[gnu::always_inline]] inline bool trapped_step(const Run& x, const Op* op, const Cell* block, bool keep,
                                                uint32_t end, uint32_t library) {
    if (op->which || op->next < end) [[unlikely]]
        return false;
    const Cell* v = held_value(op, x);
    Cell* base = stack::top;
    if (!v || base + 1 >= stack::limit) [[unlikely]]
        return false;
    stack_check();
    *base = *v;
    stack::top = base + 1;
    uint32_t outer_library = library_frames;
    library_frames = library;
    decoded::hold(x.r);
    bool made = trapped_call(x, op, base, op->word.data2, op->word.data1, true);
    decoded::let_go(x.r);
    library_frames = outer_library;
    if (!made) [[unlikely]] {
        stack::top = base;
        return false;
    }
    if ((stack::thrown | poll_word.load(std::memory_order_relaxed)) != 0 || tracing) [[unlikely]] {
        after_trapped_step(block, keep, base, library);
        return true;
    }
    stack::top = base + 1;
    if (!keep) *stack::arguments = *base;
    return true;
}

// eval_whole_block for a block whose decoded form is one whole expression
// reaching its tail (a branch, a paren, a short body), found good with
// nothing tracing: the same steps with no questions left to ask. `fctx` and
// `fbase` are the function call the block belongs to (see Run). The walker
// goes on if the expression ends elsewhere.
// With `known`, the body is a conditional whose choice was found, and
// found to run something, before its call's frame was pushed (see
// choose_call). Without `quick`, the step is known to be none that runs
// nothing (see may_be_quick).
template <bool body = false, bool quick = true>
[[gnu::always_inline]] inline void single_run(decoded::Record* r, const Cell* block, bool keep, uint32_t end,
                                              Node fctx, Cell* fbase, uint32_t library,
                                              const Choice* known = nullptr) {
    Node node = block->data2;
    const Op* op = r->ops.data();
    Run x{r, node, fctx, fbase, r->extent};
    // A body that is a conditional (`either n < 2 [n] [...]`) is run here;
    // when it runs nothing (a branch of one value), nothing can fail or be
    // seen of the block's run either.
    bool cond = body && op->kind == decoded::K_COND && !tracing;
    Choice ch{};
    if (known)
        ch = *known;
    else if (cond)
        ch = find_choice(x, op);
    // With no request pending, a step that runs nothing needs none of a
    // block's bookkeeping: nothing can fail there, or be seen of it.
    bool tried = known || poll_word.load(std::memory_order_relaxed) == 0;
    if (quick && !known && tried && (cond ? choice_value(x, ch) : quick_step(x, op))) {
        if (!keep) *stack::arguments = stack::top[-1];
        return;
    }
    if (!body && op->kind == decoded::K_CALL && op->fast == decoded::CALL_TRAP &&
        trapped_step(x, op, block, keep, end, library))
        return;
    stack_check();
    uint32_t outer_library = library_frames;
    library_frames = library;
    Running here{*block, running};
    if (!library) running = &here;
    Cell* base = stack::top;
    uint32_t pos;
    {
        decoded::hold(r);
        bool ran = true;
        pos = cond ? cond_steps(x, op, ch, tried) : run_step(x, op, ran);
        if (ran) pos = finish_step(x, op, pos, base, end);
        decoded::let_go(r);
    }
    bool whole = between_expressions(node, here.block.data1, base) &&
                 (pos >= end || walk_expressions(node, pos, end, base, here));
    running = here.outer;
    library_frames = outer_library;
    if (!whole) [[unlikely]] return;
    stack::top = base + 1;
    if (!keep) *stack::arguments = *base;
}

// The same, called.
[[gnu::noinline]] void run_single(decoded::Record* r, const Cell* block, bool keep, uint32_t end, Node fctx,
                                  Cell* fbase, uint32_t library) {
    single_run(r, block, keep, end, fctx, fbase, library);
}

// eval_whole_block for a block run again: when its record is found good,
// one whole expression by single_block; several by taking at once those
// that run nothing from the first (quick steps need none of a block's
// bookkeeping: nothing can fail there, or be seen of it), and from the first
// that may run something on, by rest_of_block; else the block's parts (see
// block_by_parts). Every road leaves by a machine call at its end: the
// blocks a loop runs again and again pay for no register saved here.
[[gnu::always_inline]] inline void decoded_block_run(const Cell* block, bool keep) {
    decoded::Record* r = decoded::find(block->data2);
    if (!r || !r->decoded || r->pos != block->data1 || walker_traced() || !describes(r, node_buffer(block->data2)))
        return block_by_parts(block, keep, nullptr);
    if (r->single) return single_block(r, block, keep);
    block_by_parts(block, keep, r);
}

// Whether a whole expression's step may be taken as a quick step (see
// quick_step): what it is, and for a call, whether its last call was made
// without a frame (for an expression of calls, each call's).
[[gnu::always_inline]] inline bool call_may_be_quick(const Op* op) {
    return op->fast == decoded::CALL_QUICK || op->fast == decoded::CALL_CHOOSE;
}
inline bool calls_may_be_quick(const Op* op) {
    const Op* stop = op + op->size;
    for (const Op* c = op + 1; c < stop;) {
        const Op* a = c->kind == decoded::K_PAIR ? c + 1 : c;
        const Op* call = a->kind == decoded::K_BLOCK ? a + 1 : a;
        if ((call->kind == decoded::K_CALL || call->kind == decoded::K_METHOD) && !call_may_be_quick(call))
            return false;
        c = a + a->size;
    }
    return true;
}
[[gnu::always_inline]] inline bool may_be_quick(const Op* op) {
    switch (op->kind) {
    case decoded::K_CALL:
    case decoded::K_METHOD: return call_may_be_quick(op);
    case decoded::K_EXPR: return op->fast != 0 && (op->fast != decoded::QUICK_CALLS || calls_may_be_quick(op));
    case decoded::K_SET:
        return op->fast != decoded::SET_OTHER && (op->fast != decoded::QUICK_CALLS || calls_may_be_quick(op + 1));
    case decoded::K_VALUE:
    case decoded::K_WORD:
    case decoded::K_COND: return true;
    default: return false;
    }
}

// decoded_block_run for a record of one whole expression: a call made
// without its frame last time is tried so first, with none of single_run's
// bookkeeping (it has none to do then).
[[gnu::noinline]] void single_block(decoded::Record* r, const Cell* block, bool keep) {
    const Op* op = r->ops.data();
    if ((op->kind == decoded::K_CALL || op->kind == decoded::K_METHOD) && op->fast == decoded::CALL_QUICK &&
        poll_word.load(std::memory_order_relaxed) == 0 && !tracing) {
        Run x{r, block->data2, NO_FUNCTION, nullptr, r->extent};
        if (quick_call_step(x, op)) {
            if (!keep) *stack::arguments = stack::top[-1];
            return;
        }
    }
    SeriesBuffer* b = node_buffer(block->data2);
    uint32_t end = (b->tail - b->offset) >> 4;
    uint32_t library = b->flags & series_flag::LIBRARY ? stack::FRAME_LIBRARY : 0;
    // A step that cannot run nothing (a call made with its frame) is run
    // here, one machine call fewer on its way.
    if (!may_be_quick(op)) return single_run<false, false>(r, block, keep, end, NO_FUNCTION, nullptr, library);
    run_single(r, block, keep, end, NO_FUNCTION, nullptr, library);
}

// A record of several whole expressions found good: those that run nothing
// taken at once from the first (see decoded_block_run). False, with nothing
// done, when none is. `fctx`, `fbase`: the function call whose body the
// block is (see Run), if known.
[[gnu::always_inline]] inline bool several_run(const Cell* block, bool keep, decoded::Record* r, Node fctx,
                                              Cell* fbase) {
    SeriesBuffer* b = node_buffer(block->data2);
    uint32_t end = (b->tail - b->offset) >> 4;
    if (r->tops.empty() || poll_word.load(std::memory_order_relaxed) != 0) return false;
    Run x{r, block->data2, fctx, fbase, r->extent};
    const Op* ops = r->ops.data();
    const uint32_t* tops = r->tops.data();
    uint32_t n = uint32_t(r->tops.size());
    Cell* base = stack::top;
    if (!quick_step(x, ops + tops[0])) {
        // `if n < 2 [return n]` beginning a body, taken at once (see early_step).
        int early = keep || !r->early ? 0 : early_step(x, ops);
        if (early == 0) return false;
        if (early == 2) {
            *stack::arguments = *base;
            return true;
        }
    }
    uint32_t k = 1;
    for (; k < n; k++) {
        stack::top = base;
        if (!quick_step(x, ops + tops[k])) break;
    }
    if (k == n && ops[tops[n - 1]].next == end) {
        if (!keep) *stack::arguments = *base;
        return true;
    }
    stack::top = base;
    rest_of_block(block, keep, r, k, base, x.fctx, x.fbase);
    return true;
}

// eval_whole_block from the k-th decoded expression of a block whose
// earlier ones were quick steps (the last one's value at `base`), the record
// still good.
[[gnu::noinline]] void rest_of_block(const Cell* block, bool keep, decoded::Record* r, uint32_t k, Cell* base,
                                     Node fctx, Cell* fbase) {
    stack_check();
    Node node = block->data2;
    SeriesBuffer* buffer = node_buffer(node);
    uint32_t end = (buffer->tail - buffer->offset) >> 4;
    uint32_t outer_library = library_frames;
    library_frames = buffer->flags & series_flag::LIBRARY ? stack::FRAME_LIBRARY : 0;
    Running here{*block, running};
    if (!library_frames) running = &here;
    uint32_t pos = k < r->tops.size() ? r->ops[r->tops[k]].pos : r->ops[r->tops.back()].next;
    stack::top = base + 1;
    if (k < r->tops.size()) pos = run_decoded(r, node, pos, end, base, &here.block, k, fctx, fbase);
    bool whole = !stack::thrown && walk_expressions(node, pos, end, base, here);
    running = here.outer;
    library_frames = outer_library;
    if (!whole) [[unlikely]] return;
    stack::top = base + 1;
    if (!keep) *stack::arguments = *base;
}

// eval_whole_block with a block of a single value (a branch `[n]`) taken
// here, without its frame of registers.
[[gnu::noinline]] void short_block(const Cell* block_in, bool keep) {
    stack_check();
    Cell block = *block_in;
    SeriesBuffer* b = node_buffer(block.data2);
    uint32_t pos = block.data1;
    uint32_t end = (b->tail - b->offset) >> 4;
    if (end == pos + 1) {
        // Run again, it is decoded as a single step (see one_step).
        if (decoded::enabled && !tracing) decoded_record(block.data2, pos, end);
        if (one_value(node_buffer(block.data2)->code_cells() + pos, keep)) return;
    }
    decoded_whole_block(&block, keep);
}

// A block of one value, or of a word holding one, decoded as that step and
// found good: its value pushed (and stored in the result slot unless
// `keep`), as one_value does. False, with nothing done, when the word's value
// must be evaluated, or a pending exit or request wants the walker.
[[gnu::always_inline]] inline bool one_step(decoded::Record* r, bool keep, Node fctx, Cell* fbase) {
    if ((stack::thrown | poll_word.load(std::memory_order_relaxed)) != 0) [[unlikely]]
        return false;
    const Op* op = r->ops.data();
    const Cell* v = &op->value;
    if (op->kind == decoded::K_WORD) {
        v = step_word(op, Run{r, r->node, fctx, fbase, r->extent});
        if (!is_plain_value(v)) [[unlikely]]
            return false;
    }
    Cell* base = stack::push(v);
    if (!keep) *stack::arguments = *base;
    return true;
}

// A block of several whole expressions whose record is found good, run on
// behalf of the function call `fctx`, `fbase` (see Run): those that run
// nothing taken at once from the first, the rest by rest_of_block, their
// steps reading the call's words in its values from the start.
[[gnu::noinline]] void body_by_parts(const Cell* block, bool keep, decoded::Record* r, Node fctx, Cell* fbase) {
    if (several_run(block, keep, r, fctx, fbase)) return;
    rest_of_block(block, keep, r, 0, stack::top, fctx, fbase);
}

// A block run where the interpreter itself runs one (a branch, a paren, a
// body) on behalf of the function call `fctx`, `fbase` (NO_FUNCTION when
// none): by single_run when its decoded form allows, else as
// eval_whole_block runs it. With `here`, single_run's steps are made in the
// caller itself (a call's body, the paren that begins an expression), one
// machine call fewer on the way down a recursion.
template <bool here>
[[gnu::always_inline]] inline void run_block_for(const Cell* block, bool keep, Node fctx, Cell* fbase) {
    if (decoded::enabled) {
        decoded::Record* r = decoded::find(block->data2);
        if (r && r->pos == block->data1 && !walker_traced()) {
            SeriesBuffer* b = node_buffer(block->data2);
            if (describes(r, b)) {
                uint32_t end = (b->tail - b->offset) >> 4;
                uint32_t library = b->flags & series_flag::LIBRARY ? stack::FRAME_LIBRARY : 0;
                if (r->single) {
                    if (here)
                        single_run<true>(r, block, keep, end, fctx, fbase, library);
                    else
                        run_single(r, block, keep, end, fctx, fbase, library);
                    return;
                }
                if (r->one && one_step(r, keep, fctx, fbase)) return;
                if (r->decoded && !r->one && !r->tops.empty()) return body_by_parts(block, keep, r, fctx, fbase);
            }
        }
        return short_block(block, keep);
    }
    eval_whole_block(block, keep);
}

// A block a decoded step runs (a paren, a branch): it belongs to the same call.
template <bool here>
[[gnu::always_inline]] inline void block_in_run(const Cell* block, bool keep, const Run& x) {
    run_block_for<here>(block, keep, x.fctx, x.fbase);
}

}  // namespace

void run_whole_block(const Cell* block, bool keep) { run_block_for<true>(block, keep, NO_FUNCTION, nullptr); }

namespace {

// Whether every argument step of a call step runs nothing whatever its
// words hold: a value, a word, or one operator between two such (see
// quick_argument, which takes them; a word holding a callable makes it
// refuse).
inline bool runs_nothing(const Op* op) {
    const Op* a = op + 1;
    for (uint32_t k = 0; k < op->count; k++, a += a->size)
        if (a->kind != decoded::K_VALUE && a->kind != decoded::K_WORD &&
            (a->kind != decoded::K_EXPR || a->fast != decoded::QUICK_PAIR))
            return false;
    return true;
}

// What Op::unnamed says of a function's frame with `m` arguments (see
// push_unnamed_of).
uint8_t unnamed_cells(const ArgFrame* af, uint32_t m) {
    if (af->count <= m && !af->locals) return decoded::UNNAMED_NONE;
    if (af->locals || af->count - m > 0xFF - decoded::UNNAMED_FLAGS) return decoded::UNNAMED_OTHER;
    for (uint32_t i = m; i < af->count; i++)
        if (af->slots[i].kind != ARG_REFINEMENT) return decoded::UNNAMED_OTHER;
    return uint8_t(decoded::UNNAMED_FLAGS + (af->count - m));
}

// The cells of a function's frame (`fn`, its call decoded as `op`) after
// its arguments, pushed.
[[gnu::always_inline]] inline void push_unnamed_of(const Op* op, const Cell* fn) {
    uint32_t u = op->unnamed;
    if (u == decoded::UNNAMED_NONE) return;
    if (u == decoded::UNNAMED_OTHER) [[unlikely]]
        return push_unnamed(arg_frame_node(fn), op->count);
    for (u -= decoded::UNNAMED_FLAGS; u > 0; u--) stack::push_slot()[0] = Cell{TYPE_LOGIC, 0, 0, 0};
}

// What a decoded call relies on of its callee's argument frame, read into
// the step (see Op::cycles): the arguments' typesets, whether a function's
// frame has more cells, its body. False when the callee's arguments are no
// longer the ones decoded: the general gathering takes the call then.
[[gnu::noinline]] bool learn_callee(const Run& x, const Op* op, const Cell* fn) {
    const ArgFrame* af = arg_frame_at(arg_frame_node(fn));
    uint32_t m = af->mandatory;
    if (m != op->count || !af->lean) return false;
    uint64_t* masks = x.r->masks.data() + op->types;
    for (uint32_t k = 0; k < m; k++) masks[k] = type_mask(&af->slots[k].types);
    op->unnamed = unnamed_cells(af, m);
    if (type_of(fn) == TYPE_FUNCTION) op->body = node_buffer(fn->data3)->read_cells()[function::MORE_BODY];
    // Only a function's or pick's call may be made without its frame.
    op->fast = type_of(fn) == TYPE_FUNCTION || actions::may_be_quiet(fn) ? decoded::CALL_UNTRIED : decoded::CALL_FULL;
    op->gathered = type_of(fn) != TYPE_FUNCTION && runs_nothing(op);
    op->cycles = collector::cycles;
    return true;
}

// The rest of a decoded call's arguments after the k-th, taken (`pos`)
// elsewhere than decoded or with the code changed: checked, then the others
// as the walker takes them.
[[gnu::noinline]] uint32_t rest_arguments(const Run& x, const Cell* fn, uint32_t k, uint32_t pos, const Cell* name,
                                          bool is_fn) {
    // The argument taken so far goes on as the walker would take it.
    pos = finish_off_track(x, pos, stack::top - 1);
    if (stack::thrown) return pos;
    Node desc = arg_frame_node(fn);
    pos = gather_lean(fn, desc, x.code, pos, x.end(), name, false, k, true);
    if (stack::thrown) return pos;
    uint32_t m = arg_frame_at(desc)->mandatory;
    arguments_in(fn, is_fn, x.code, pos, name, [desc, m]() INLINE_LAMBDA { push_unnamed(desc, m); });
    return pos;
}

// The callee of a method step (`object/field`), `head` the value of the
// path's head word, `path` the path's buffer: the field's value while the
// head holds the object decoded and the path's cells are the ones decoded,
// else null.
[[gnu::always_inline]] inline const Cell* method_value(const Op* op, const Cell* head, const SeriesBuffer* path) {
    if (!head || type_of(head) != TYPE_OBJECT || head->data1 != op->field_ctx || !same_cells(path, op->extent))
        return nullptr;
    // The field's index was found in the context, which never shrinks.
    return context::value_at(op->field_ctx, int32_t(op->which));
}

// method_held's reading of the head and the field.
[[gnu::noinline]] const Cell* check_method(const Op* op, const Run& x) {
    const Cell* v = method_value(op, step_word(op, x), node_buffer(op->after.data2));
    if (!v || !same_value(v, &op->value)) return nullptr;
    if (op->keeps_slot) op->held = callees_replaced;
    return &op->value;
}

// held_value for a method step: the field's value while the path's cells
// are the ones decoded, its head holding the object decoded and the field
// the callee decoded. Both live in series: once found so, they hold while
// no callable or object was replaced in a value cell.
[[gnu::always_inline]] inline const Cell* method_held(const Op* op, const Run& x) {
    if (op->held == callees_replaced && same_cells(node_buffer(op->after.data2), op->extent)) [[likely]] {
#ifndef NDEBUG
        const Cell* v = method_value(op, step_word(op, x), node_buffer(op->after.data2));
        if (!v || !same_value(v, &op->value)) held_broken(op);
#endif
        return &op->value;
    }
    return check_method(op, x);
}

// A decoded call's arguments, the steps after it (the walker's from
// wherever one ends off the decoded form), checked against the typesets the
// step keeps (see learn_callee); a native's or an action's entry is called.
// With `ends_body`, the call is a return or exit that ends its function's
// body (see ends_body): when its arguments end where decoded, nothing is
// left to do, as the value is the body's last.
template <bool ends_body = false>
[[gnu::always_inline]] inline uint32_t call_arguments(const Run& x, const Op* op, const Cell* fn, bool is_fn,
                                                     const Cell* name) {
    const Op* a = op + 1;
    uint32_t pos = op->pos + 1;
    for (uint32_t k = 0, m = op->count; k < m; k++) {
        bool ran;
        pos = run_step(x, a, ran);
        if (ran) {
            if (stack::thrown) return pos;
            if (!on_track(x, a, pos)) [[unlikely]]
                return rest_arguments(x, fn, k, pos, name, is_fn);
        }
        Cell* val = stack::top - 1;
        check_argument(x.r->masks[op->types + k], name, fn, int(k), val);
        a += a->size;
    }
    // The arguments may have turned the tracer on: the call is then traced.
    if (ends_body && !tracing) {
        if (op->count == 0) stack::push(&UNSET);  // exit's
        return pos;
    }
    arguments_in(fn, is_fn, x.code, pos, name, [op, fn]() INLINE_LAMBDA {
        push_unnamed_of(op, fn);
    });
    return pos;
}

// A function's body run from a decoded call (the body kept in the step) by
// run_plain_body, its steps knowing the call's values: they read them in the
// call, any other reader learns them again (see context::value_at).
[[gnu::always_inline]] inline bool run_decoded_body(const Op* op, const Cell* fn) {
    return run_plain_body(fn, &op->body, VALUES_FORGOTTEN, [fn](const Cell* body) INLINE_LAMBDA {
        run_block_for<true>(body, false, fn->data1, stack::arguments);
    });
}

// A function's Vyx body while the tracer hears only what a decoded run
// raises (trace::calls_only): its own call, prolog and epilog raised as
// invoke_function_value raises them, the body run as run_decoded_body runs
// it, its steps knowing the call's values. False, having done nothing, for
// a compiled body, a trace attribute, library code or a body that is no
// block: invoke_function_value takes those.
[[gnu::noinline]] bool traced_decoded_body(const Cell* fn) {
    if (fn->header & function::FLAGS_OWN_ROAD) return false;
    Cell body = node_buffer(fn->data3)->read_cells()[function::MORE_BODY];
    if (type_of(&body) != TYPE_BLOCK || trace::is_library(body.data2)) return false;
    announced_body(fn, &body, VALUES_FORGOTTEN, [fn](const Cell* block) INLINE_LAMBDA {
        run_block_for<true>(block, false, fn->data1, stack::arguments);
    });
    return true;
}

// A function's body where the decoded call's own road did not take it: a
// compiled body is called at once (a plain body's road never takes it).
[[gnu::always_inline]] inline void invoke_body(const Cell* fn) {
    if (fn->header & function::FLAG_COMPILED)
        invoke_compiled_function(fn);
    else
        invoke_function_value(fn);
}

// A call step found to be made with its frame (see QuickCall): false.
[[gnu::noinline]] bool full_call(const Op* op) {
    op->fast = decoded::CALL_FULL;
    return false;
}

// An argument step that runs nothing and sets nothing (a value, a word
// holding one, quick arithmetic), taken at once: its value pushed. False,
// with nothing done that could be seen, for any other.
// A value or a word is taken here; the other steps by quick_other_argument,
// whose many kinds would otherwise cost every call registers kept on the
// machine stack. The callers have found nothing tracing.
[[gnu::noinline]] bool quick_other_argument(const Run& x, const Op* a) {
    return a->kind != decoded::K_SET && quick_step<false>(x, a);
}
// A word holding a plain value, or one operator between numbers, taken in
// place, its value pushed: 1 taken, 0 refused (nothing done that could be
// seen), -1 a step of another kind.
[[gnu::always_inline]] inline int quick_in_place(const Run& x, const Op* a) {
    if (a->kind == decoded::K_WORD) {
        const Cell* v = step_word(a, x);
        if (!is_plain_value(v)) return 0;
        stack::push(v);
        return 1;
    }
    if (a->kind == decoded::K_EXPR && a->fast == decoded::QUICK_PAIR) {
        if (!quick_pair_value(x, a, stack::top)) return 0;
        stack::push_slot();
        return 1;
    }
    return -1;
}
[[gnu::always_inline]] inline bool quick_argument(const Run& x, const Op* a) {
    if (a->kind == decoded::K_VALUE) {
        stack::push(&a->value);
        return true;
    }
    if (int taken = quick_in_place(x, a); taken >= 0) return taken;
    return quick_other_argument(x, a);
}

// The arguments of a call step that run nothing (see quick_argument), pushed
// after the callee `fn` and checked: false, with the stack as it was, when
// one does not.
[[gnu::always_inline]] inline bool quick_arguments(const Run& x, const Op* op, Cell* fn) {
    const Op* a = op + 1;
    uint32_t m = op->count;
    if (m == 0) return true;
    const uint64_t* masks = x.r->masks.data() + op->types;
    // The first argument is taken before the loop: a call of one argument
    // (the most common) then keeps its registers as they are, and finds
    // no next one.
    if (!quick_argument(x, a) || !admits(masks[0], type_of(stack::top - 1))) [[unlikely]] {
        stack::top = fn + 1;
        return false;
    }
    for (uint32_t k = 1; k < m; k++) {
        a += a->size;
        if (!quick_argument(x, a) || !admits(masks[k], type_of(stack::top - 1))) [[unlikely]] {
            stack::top = fn + 1;
            return false;
        }
    }
    return true;
}

// quick_call_here for a function that runs its own road: a compiled body's
// answer given at once (see compiled::Instant) when it has one for these
// arguments, in the callee's place; else the call is made with its frame.
[[gnu::noinline]] bool instant_call(const Run& x, const Op* op, Cell* fn) {
    compiled::Instant instant = (fn->header & function::FLAGS_OWN_ROAD) == function::FLAG_COMPILED
                                    ? compiled::instant_of(fn)
                                    : nullptr;
    if (!instant || !quick_arguments(x, op, fn)) return full_call(op);
    compiled::Answer answer = instant(fn + 1);
    if (answer != compiled::INSTANT_VALUE) {
        stack::top = fn + 1;
        if (answer == compiled::INSTANT_LATER) return false;
        // A body that traps its block makes its calls by trapped_call from then on.
        if (compiled::Trap trap = compiled::trap_of(fn)) {
            if (op->kind == decoded::K_CALL) op->trap = trap;
            op->fast = decoded::CALL_TRAP;
            return false;
        }
        return full_call(op);
    }
    *fn = stack::top[-1];
    stack::top = fn + 1;
    if (op->fast != decoded::CALL_QUICK) op->fast = decoded::CALL_QUICK;
    return true;
}

// The block of a trapped call (see trapped_call), run as eval_whole_block
// runs it: decoded inline under its value step (`inlined`, else null), or
// `block` itself.
[[gnu::always_inline]] inline void trapped_block(const Run& x, const Op* inlined, const Cell* block) {
    if (inlined) {
        // Run as the caller's code, the frames pushed since (the body's
        // run's) being library ones. The body's run gives the flag back.
        library_frames = node_buffer(x.code)->flags & series_flag::LIBRARY ? stack::FRAME_LIBRARY : 0;
        if (inlined[1].kind == decoded::K_CALL)
            inline_block_run<true>(x, inlined, false);
        else
            run_inline(x, inlined, false);
    } else {
        decoded_block_run(block, false);
    }
}

// The call of a function whose compiled body traps its block (see
// compiled::Trap, CALL_TRAP), its callee pushed (`fn`), made here when its
// argument runs nothing, nothing traces and the callee's frame is the one
// read: as the general call makes it (its frame, the body's run as
// compiled::run runs it, try's call as compiled::call_try makes it), the
// block run as eval_whole_block runs it, with none of the general call's
// steps between. False, with the stack as it was, when the general call must
// make it.
// With `lean` (see trapped_step), false too, before anything that could
// fail, when either stack is near its end.
[[gnu::noinline]] bool trapped_call(const Run& x, const Op* op, Cell* fn, uint32_t symbol, Node ctx, bool lean) {
    // A method's step keeps its path's extent where a word's call keeps the trap.
    compiled::Trap trap = op->kind == decoded::K_CALL ? op->trap : compiled::trap_of(fn);
    if (!trap || op->cycles != collector::cycles || tracing || stack::top + op->count + 1 >= stack::limit)
        [[unlikely]]
        return false;
    // The block written in the call, decoded inline under its value step
    // (see Decoder::call), is run from there: its one argument, pushed as
    // quick_arguments would.
    const Op* a = op + 1;
    const Op* inlined = a->kind == decoded::K_VALUE && a->size > 1 ? a + 1 : nullptr;
    if (inlined) {
        if (!admits(x.r->masks[op->types], TYPE_BLOCK)) [[unlikely]]
            return false;
        stack::push(&a->value);
    } else if (!quick_arguments(x, op, fn)) [[unlikely]] {
        return false;
    }
    Cell block = fn[1];
    compiled::BodyRun body;
    Cell* base;
    uint32_t u = op->unnamed;
    uint32_t flags = u >= decoded::UNNAMED_FLAGS ? u - decoded::UNNAMED_FLAGS : 0;
    if (stack::frame_top + 3 <= stack::frame_limit && u != decoded::UNNAMED_OTHER &&
        stack::top + flags + 1 < stack::limit) [[likely]] {
        // Room for all three frames and every cell: they are written at
        // once, as the pushes below would leave them.
        base = stack::top + flags;
        if (flags == 1) [[likely]]
            stack::top[0] = Cell{TYPE_LOGIC, 0, 0, 0};  // attempt's /safer
        else
            for (Cell* p = stack::top; p < base; p++) *p = Cell{TYPE_LOGIC, 0, 0, 0};
        *base = block;
        uint32_t outer = library_frames;
        Node fctx = fn->data1;
        stack::Frame* f = stack::frame_top;
        f[0] = stack::Frame{stack::kind_bits(stack::FRAME_FUNCTION) | (eval_frame_bits() & ~stack::KIND_MASK) |
                                stack::FRAME_BODY,
                            symbol, stack::index_of(stack::arguments), ctx, fctx,
                            fctx ? stack::context_values_ref(fctx) : 0};
        f[1] = stack::Frame{stack::kind_bits(stack::FRAME_CALL) | stack::FRAME_EVAL | stack::FRAME_LIBRARY,
                            words::try_.data2, stack::index_of(fn + 1), words::try_.data1, 0, 0};
        f[2] = stack::Frame{stack::kind_bits(stack::FRAME_TRY), words::try_.data2, stack::index_of(base),
                            words::try_.data1, 0, 0};
        stack::frame_top = f + 3;
        stack::arguments = base + 1;
        stack::top = base + 1;
        library_frames = stack::FRAME_LIBRARY;
        opaque_frames++;
        body = compiled::BodyRun{outer, f};
    } else {
        if (lean) {
            stack::top = fn + 1;
            return false;
        }
        // Near either stack's end: pushed one by one, the push that finds no
        // room failing as it fails in any call.
        Cell* after = stack::top;
        stack::top = fn + 1;
        push_call_frame(fn, true, symbol, ctx);
        stack::top = after;
        push_unnamed_of(op, fn);
        body = compiled::body_begin();
        base = nullptr;
    }
    // The body's run, try's call and the guard written out here, the guard's
    // jump set in this machine frame (see VYX_GUARDED).
    try {
        if (!base) [[unlikely]] {
            // Try's call and frame pushed where an overflow passes the
            // handler below, as in any trapped call.
            base = compiled::call_try_begin<true>(block);
            natives::try_begin(false);
        }
        protect::Guard guard(protect::JUMPED_TO);
        bool done;
        VYX_GUARDED(guard, done, trapped_block(x, inlined, &block));
        if (done && !stack::thrown) [[likely]] {
            // The block's value, in the try frame's result slot, made the
            // call's in the callee's place, the three frames popped at once
            // (as try's end, try's call's end, the body's end and the
            // function's pop would leave them). The compiled body never
            // gave its context the call's values, and every call made in
            // the block that did has given them back: the context holds
            // the values its frame saved, and is left as it is.
            Cell* value = stack::arguments;
            trap(value);
            stack::Frame* f = body.frame;
            f->header &= ~stack::FRAME_BODY;
            opaque_frames--;
            library_frames = body.outer;
            stack::frame_top = f;
            stack::arguments = stack::cell_at(f->saved_arguments);
            *fn = *value;
            stack::top = fn + 1;
            return true;
        }
        // An error's value would be dropped for none: none it is at once.
        natives::try_end(guard, done, false, false, false);
        if (Cell* value = compiled::call_try_end(base)) {
            trap(value);
            stack::store_result_only(value);
        }
    } catch (...) {
        library_frames = body.outer;
        throw;
    }
    compiled::body_end(body, true);
    if (stack::thrown) return true;
    pop_function_call(VALUES_FORGOTTEN, true);
    take_callee_place();
    return true;
}

// A branch `[return v]` of a conditional (see Record::early) taken as a
// quick step: the return's callee still the native decoded, its argument
// one that runs nothing (see quick_argument), checked as return checks it:
// v pushed. Run as a function's body, with no frame between (a return ends
// the call there as falling off the body's end would), it is the body's
// value. False, with nothing done that could be seen, otherwise.
[[gnu::always_inline]] inline bool returning_branch(const Run& x, const Op* b) {
    if (b->kind != decoded::K_BLOCK) return false;
    const Op* c = b + 1;
    if (c->kind != decoded::K_CALL || c->count != 1 || c->cycles != collector::cycles ||
        type_of(&c->value) != TYPE_NATIVE || c->value.data1 != natives::N_RETURN)
        return false;
    if (!same_cells(node_buffer(b->value.data2), b->extent) ||
        (stack::thrown | poll_word.load(std::memory_order_relaxed)) != 0 || !held_value(c, x))
        return false;
    const Op* a = c + 1;
    if (a->kind == decoded::K_SET) return false;
    Cell* at = stack::top;
    if (!quick_argument(x, a) || !admits(x.r->masks[c->types], type_of(stack::top - 1))) {
        stack::top = at;
        return false;
    }
    return true;
}

// The first whole expression of a body whose record is `early` (see
// Record::early), taken as a quick step: 1 when its conditional takes no
// branch, or a branch of one value (its value pushed); 2 when it takes a
// branch `[return v]` (see returning_branch) while the block runs as the
// body of the current call, which then ends with v (pushed); 0, with
// nothing done, otherwise.
[[gnu::noinline]] int early_step(const Run& x, const Op* op) {
    const Op* c = decoded::conditional_of(op);
    if (tracing || !c) return 0;
    Choice ch = find_choice(x, c);
    if (choice_value(x, ch)) return 1;
    if (ch.kind != Choice::BRANCH || !runs_as_body(stack::current_frame(), stack::arguments, x.code)) return 0;
    return returning_branch(x, ch.branch) ? 2 : 0;
}

// A function's body step taken as a quick step (see quick_step): a return
// or exit ending the body, its callee still the native decoded, is its
// argument's value (unset for exit), as falling off the body's end would
// leave it. False, with nothing done that could be seen, otherwise.
[[gnu::noinline]] bool quick_other_body_step(const Run& y, const Op* b) { return quick_step<false>(y, b); }
[[gnu::always_inline]] inline bool quick_body_step(const Run& y, const Op* b) {
    if (int taken = quick_in_place(y, b); taken >= 0) return taken;
    if (b->kind != decoded::K_CALL) return quick_other_body_step(y, b);
    if (!held_value(b, y)) return false;
    if (b->which == natives::N_EXIT) {
        stack::push(&UNSET);
        return true;
    }
    // Its argument is no set-word (see Record::quick_body); a word or one
    // operator is taken in place, as the same body without the return is.
    if (int taken = quick_in_place(y, b + 1); taken >= 0) return taken;
    return quick_other_body_step(y, b + 1);
}

// The whole expressions of an early body after its conditional, which took
// no branch (see Record::quick_rest), taken as quick steps: the last one's
// value pushed. False, with the stack as it was and nothing done that could
// be seen, when one is not taken so.
[[gnu::noinline]] bool quick_rest_value(const Run& y, const decoded::Record* r) {
    Cell* at = stack::top;
    const Op* ops = r->ops.data();
    const uint32_t* tops = r->tops.data();
    uint32_t n = uint32_t(r->tops.size());
    for (uint32_t k = 1; k + 1 < n; k++) {
        stack::top = at;
        if (!quick_step<false>(y, ops + tops[k])) {
            stack::top = at;
            return false;
        }
    }
    stack::top = at;
    if (quick_body_step(y, ops + tops[n - 1])) return true;
    stack::top = at;
    return false;
}

// A call of a function (`fn`, pushed) whose arguments and whole body run
// nothing (see quick_step), nothing tracing and no request pending: its
// value put in the callee's place without a frame. Nothing in such a call
// can fail, allocate or look at the frame: its body reads the function's
// words in the arguments pushed (see Run), as it would in the frame. False,
// with the stack as it was, when anything about it is otherwise: the call
// is then made as any other, its arguments taken again (reading them had
// no effect). What the call is keeps it from being tried again (see
// QuickCall). With `step`, a whole expression's quick step calls (see
// quick_call_step), which found nothing tracing, the call made so last time
// and room for the arguments and the body's value.
template <bool step = false>
[[gnu::always_inline]] inline bool quick_call_here(const Run& x, const Op* op, Cell* fn) {
    const Cell* body = &op->body;
    // Room for the arguments and the body's value, and for the frame, as the
    // full call would need (it fails there, naming its callee).
    if (op->cycles != collector::cycles || (!step && (tracing || stack::top + op->count + 1 >= stack::limit)) ||
        stack::frame_top >= stack::frame_limit || poll_word.load(std::memory_order_relaxed) != 0)
        return false;
    // A function with a compiled body or a trace attribute runs its own road:
    // its calls are not tried again (see QuickCall), unless the body may
    // answer them at once.
    if (fn->header & function::FLAGS_OWN_ROAD) [[unlikely]]
        return instant_call(x, op, fn);
    decoded::Record* r = type_of(body) == TYPE_BLOCK ? decoded::find(body->data2) : nullptr;
    if (!r || r->pos != body->data1 || !describes(r, node_buffer(body->data2))) return false;
    const Op* b = r->ops.data();
    if (op->unnamed || !r->quick_body) [[unlikely]] {
        // A body beginning `if n < 2 [return n]` chooses before any frame.
        if (!op->unnamed && r->early) {
            op->fast = decoded::CALL_CHOOSE;
            return false;
        }
        return full_call(op);
    }
    if (!quick_arguments(x, op, fn)) [[unlikely]]
        return full_call(op);
    Run y{r, body->data2, fn->data1, fn + 1, r->extent, true};
    if (!quick_body_step(y, b)) [[unlikely]] {
        stack::top = fn + 1;
        if (b->kind == decoded::K_COND && r->single) {
            op->fast = decoded::CALL_CHOOSE;
            return false;
        }
        return full_call(op);
    }
    *fn = stack::top[-1];
    stack::top = fn + 1;
    if (!step && op->fast != decoded::CALL_QUICK) op->fast = decoded::CALL_QUICK;
    return true;
}

// quick_call_here for an action (`fn`, pushed) whose call nothing could see
// (see actions::quiet): its value put in its place without a frame. False,
// with the stack as it was, otherwise; what the call is keeps it from being
// tried again (see QuickCall).
[[gnu::noinline]] bool quick_action(const Run& x, const Op* op, Cell* fn) {
    if (op->cycles != collector::cycles || tracing || stack::frame_top >= stack::frame_limit ||
        stack::top + op->count + 1 >= stack::limit || poll_word.load(std::memory_order_relaxed) != 0)
        return false;
    if (op->unnamed || !quick_arguments(x, op, fn)) [[unlikely]]
        return full_call(op);
    const Cell* v = actions::quiet(fn->data1, fn + 1);
    if (!v) [[unlikely]] {
        stack::top = fn + 1;
        return full_call(op);
    }
    *fn = *v;
    stack::top = fn + 1;
    if (op->fast != decoded::CALL_QUICK) op->fast = decoded::CALL_QUICK;
    return true;
}

// The same, called (from a call step that may make its call so): a
// function's, or an action's (a native's call is never made so, see
// learn_callee).
[[gnu::noinline]] bool quick_call(const Run& x, const Op* op, Cell* fn) {
    if (type_of(fn) == TYPE_FUNCTION) [[likely]]
        return quick_call_here(x, op, fn);
    return actions::may_be_quiet(fn) ? quick_action(x, op, fn) : full_call(op);
}

int lean_try(const Op* op, Cell* fn);
int lean_try_call(const Run& x, const Op* op, Cell* fn);

enum Chosen : uint8_t { CHOSEN_NONE, CHOSEN_DONE, CHOSEN_RUN };  // see choose_call
[[gnu::always_inline]] inline Chosen choose_call(const Run& x, const Op* op, Cell* fn, decoded::Record*& r,
                                                 Choice& ch);

// A call step (K_CALL, K_METHOD) whose last call was made without a frame,
// made so again as a whole expression's quick step: nothing of the block's
// run around it could be seen either. A call of a function whose body is a
// conditional (CALL_CHOOSE) is taken so when the branch it picks is one
// value. False, with nothing done, when its callee is not the one decoded,
// or the call cannot be made so now (a call made so last time is then not
// tried so again until a call is made so). Its callers found nothing
// tracing.
[[gnu::noinline]] bool quick_call_step(const Run& x, const Op* op) {
    // The room a full call would fail for is left to it: the callee, its
    // arguments and the body's value.
    char here;
    if (reinterpret_cast<intptr_t>(&here) < stack_floor || stack::top + op->count + 2 >= stack::limit)
        return false;
    const Cell* v = op->kind == decoded::K_METHOD ? method_held(op, x) : held_value(op, x);
    if (v && type_of(v) == TYPE_FUNCTION) {
        Cell* fn = stack::top++;
        *fn = *v;
        if (op->fast == decoded::CALL_CHOOSE) {
            decoded::Record* r;
            Choice ch;
            Chosen c = choose_call(x, op, fn, r, ch);
            if (c == CHOSEN_DONE) return true;
            if (c == CHOSEN_RUN) op->fast = decoded::CALL_CHOOSE_RUNS;
            stack::top = fn;
            return false;
        }
        if (quick_call_here<true>(x, op, fn)) return true;
        stack::top = fn;
    } else if (v && actions::may_be_quiet(v)) {
        Cell* fn = stack::push(v);
        if (quick_action(x, op, fn)) return true;
        stack::top = fn;
    }
    if (op->fast == decoded::CALL_QUICK) op->fast = decoded::CALL_UNTRIED;
    return false;
}

// An operand of an expression of calls (see QUICK_CALLS): a number, or a
// call (or a paren of one, its cells still the ones decoded) made without
// its frame whose value is a number, pushed. False, with the stack as it
// was, otherwise.
[[gnu::always_inline]] inline bool quick_operand(const Run& x, const Op* a) {
    if (a->kind == decoded::K_VALUE || a->kind == decoded::K_WORD) {
        const Cell* v = number_step(a, x);
        if (!v) return false;
        stack::push(v);
        return true;
    }
    if (a->kind == decoded::K_BLOCK) {
        if (!same_cells(node_buffer(a->value.data2), a->extent)) return false;
        a++;
    }
    if (!call_may_be_quick(a) || !quick_call_step(x, a)) return false;
    if (is_plain_number(stack::top - 1)) [[likely]]
        return true;
    stack::top--;
    return false;
}

// An expression of numbers, calls and fast operators (QUICK_CALLS) whose
// calls are made without their frames (see quick_call_step), as run_expr
// would compute it: its value pushed. False, with the stack as it was,
// otherwise: a call made so meanwhile had no effect that could be seen, and
// is made again by the general road. Its callers found nothing tracing.
[[gnu::noinline]] bool quick_calls_value(const Run& x, const Op* op) {
    Cell* out = stack::top;
    const Op* a = op + 1;
    if (!quick_operand(x, a)) return false;
    const Op* stop = op + op->size;
    for (const Op* c = a + a->size; c < stop; c += c->size) {
        if (!held_value(c, x) || !quick_operand(x, c + 1)) [[unlikely]] {
            stack::top = out;
            return false;
        }
        stack::top = out + 1;
        if (!fast_math(Fast(c->fast), out, out + 1)) [[unlikely]] {
            stack::top = out;
            return false;
        }
    }
    if (operator_follows(op, x)) [[unlikely]] {
        stack::top = out;
        return false;
    }
    return true;
}

// A call of a function (`fn`, pushed) whose body is a conditional (see
// CALL_CHOOSE): its arguments taken and checked, when they run nothing, and
// the branch chosen as the body would choose it, all before any frame,
// nothing tracing and no request pending. A branch of one value is the
// call's value, put in the callee's place without a frame (see quick_call_here):
// CHOSEN_DONE. A branch that runs something leaves the arguments above the
// callee and the choice in `ch` (CHOSEN_RUN): the call is made from there,
// as nothing in the arguments or the choice could fail, run or be seen.
// Anything else leaves the stack as it was (CHOSEN_NONE).
[[gnu::always_inline]] inline Chosen choose_call(const Run& x, const Op* op, Cell* fn, decoded::Record*& r,
                                                 Choice& ch) {
    const Cell* body = &op->body;
    if (op->cycles != collector::cycles || tracing || stack::frame_top >= stack::frame_limit ||
        stack::top + op->count + 1 >= stack::limit || poll_word.load(std::memory_order_relaxed) != 0 ||
        (fn->header & function::FLAGS_OWN_ROAD) || op->unnamed || type_of(body) != TYPE_BLOCK) [[unlikely]]
        return CHOSEN_NONE;
    r = decoded::find(body->data2);
    if (!r || r->pos != body->data1 || !(r->single | r->early) || !describes(r, node_buffer(body->data2)))
        [[unlikely]]
        return CHOSEN_NONE;
    const Op* b = r->ops.data() + r->cond_at;
    if (b->kind != decoded::K_COND || !quick_arguments(x, op, fn)) [[unlikely]]
        return CHOSEN_NONE;
    Run y{r, body->data2, fn->data1, fn + 1, r->extent, true};
    ch = find_choice(y, b);
    if ((r->single && choice_value(y, ch)) ||
        (r->early && ch.kind == Choice::BRANCH && returning_branch(y, ch.branch))) {
        *fn = stack::top[-1];
        stack::top = fn + 1;
        return CHOSEN_DONE;
    }
    // A body of several expressions goes on from the second when the
    // conditional took no branch: without a frame when the rest runs
    // nothing, else from there (see chosen_run).
    if (r->single || ch.kind == Choice::NO_BRANCH) [[likely]] {
        if (r->quick_rest && quick_rest_value(y, r)) {
            *fn = stack::top[-1];
            stack::top = fn + 1;
            return CHOSEN_DONE;
        }
        return CHOSEN_RUN;
    }
    stack::top = fn + 1;
    return CHOSEN_NONE;
}

// The frame of a choosing call pushed under its arguments, which are then
// taken into it; gives the position after them.
[[gnu::always_inline]] inline uint32_t framed_arguments(const Run& x, const Op* op, Cell* fn, const Cell* name,
                                                        uint32_t symbol, Node ctx) {
    Cell* after = stack::top;
    stack::top = fn + 1;
    push_call_frame(fn, true, symbol, ctx);
    stack::top = after;
    uint32_t pos = op->next;
    arguments_in(fn, true, x.code, pos, name, []() INLINE_LAMBDA {});
    return pos;
}

// A call of a function (`fn`, pushed) whose arguments are pushed above it,
// taken by nothing that could fail or be seen: its frame pushed under them,
// its body run, as call_decoded makes the call, with the lean road closed
// meanwhile: the call was given up there (see lean_try).
[[gnu::noinline]] uint32_t given_up_call(const Run& x, const Op* op, Cell* fn, const Cell* name, uint32_t symbol,
                                         Node ctx) {
    lean_blocked++;
    uint32_t pos = framed_arguments(x, op, fn, name, symbol, ctx);
    if (end_call(fn, TYPE_FUNCTION, VALUES_FORGOTTEN, true, [&]() INLINE_LAMBDA {
            if (!run_decoded_body(op, fn)) invoke_function_value(fn);
        }))
        take_callee_place();
    lean_blocked--;
    return pos;
}

// A choosing call whose branch runs something (CHOSEN_RUN): made on the
// lean road when its body is lean (see lean_try); else its frame pushed
// under the arguments taken, its body run from the choice made, as
// call_decoded makes the call.
[[gnu::always_inline]] inline uint32_t chosen_run(const Run& x, const Op* op, Cell* fn, const Cell* name,
                                                  uint32_t symbol, Node ctx, decoded::Record* r,
                                                  const Choice& ch) {
    // The record is the body's: one that calls no function is never made so.
    if (r->lean == decoded::LEAN_UNKNOWN || r->lean_calls) {
        if (int lean = lean_try(op, fn); lean != 0) {
            if (lean > 0) [[likely]]
                return op->next;
            return given_up_call(x, op, fn, name, symbol, ctx);
        }
    }
    uint32_t pos = framed_arguments(x, op, fn, name, symbol, ctx);
    if (!end_call(fn, TYPE_FUNCTION, VALUES_FORGOTTEN, true, [&]() INLINE_LAMBDA {
            Cell block = op->body;
            enter_body(fn->data1, VALUES_FORGOTTEN);
            SeriesBuffer* b = node_buffer(block.data2);
            uint32_t end = (b->tail - b->offset) >> 4;
            uint32_t library = b->flags & series_flag::LIBRARY ? stack::FRAME_LIBRARY : 0;
            if (r->single) {
                single_run<true>(r, &block, false, end, fn->data1, stack::arguments, library, &ch);
            } else {
                // The conditional took no branch: its value, none, and the rest of the body.
                Cell* base = stack::push(&NONE);
                rest_of_block(&block, false, r, 1, base, fn->data1, stack::arguments);
            }
            take_own_exit();
        }))
        return pos;
    take_callee_place();
    return pos;
}

// The call of a native or an action (`fn`, pushed) whose arguments run
// nothing (see Op::gathered), made when they are taken so and admitted,
// nothing tracing and the callee's frame the one read: its frame pushed
// under them, its entry called on them. Nothing before the frame could fail
// or be seen. False, with the stack as it was, when the general call must
// make it (it takes the arguments again: reading them did nothing), as it
// does for a wrong argument, whose error names the call.
[[gnu::always_inline]] inline bool gathered_call(const Run& x, const Op* op, Cell* fn, uint32_t symbol, Node ctx) {
    if (op->cycles != collector::cycles || tracing || stack::top + op->count + 1 >= stack::limit ||
        !quick_arguments(x, op, fn)) [[unlikely]]
        return false;
    Cell* after = stack::top;
    stack::top = fn + 1;
    push_call_frame(fn, false, symbol, ctx);
    stack::top = after;
    call_plain_entry(fn);
    if (stack::thrown) return true;
    stack::pop_frame_keep_result();
    take_callee_place();
    return true;
}

// A call whose callee is still the one decoded: the callee pushed (it stays
// reachable while it runs), its frame, its arguments, its run; its value
// then takes the callee's place. A method's (see Op::field_ctx) is named in
// its object's context, as the walker names it. With `ends_body`, see
// call_arguments. This is call_sequence's order of the rules written out:
// strung through call_sequence, the compiler made the decoded tier's every
// call some 30 instructions longer (a native's call in a loop 4 % slower).
template <bool ends_body = false>
[[gnu::always_inline]] inline uint32_t call_decoded(const Run& x, const Op* op, const Cell* v, const Cell* name,
                                                   uint32_t symbol, Node ctx) {
    stack_check();
    // A call begun traced hears its return, as the walker's traced call does.
    bool traced = tracing;
    Cell* fn = stack::push(v);
    bool is_fn = type_of(fn) == TYPE_FUNCTION;
    if (is_fn && (op->fast == decoded::CALL_CHOOSE || op->fast == decoded::CALL_CHOOSE_RUNS)) {
        decoded::Record* r;
        Choice ch;
        Chosen c = choose_call(x, op, fn, r, ch);
        if (c == CHOSEN_DONE) {
            if (op->fast != decoded::CALL_CHOOSE) op->fast = decoded::CALL_CHOOSE;
            return op->next;
        }
        if (c == CHOSEN_RUN) return chosen_run(x, op, fn, name, symbol, ctx, r, ch);
    } else if (op->fast == decoded::CALL_TRAP) {
        if (trapped_call(x, op, fn, symbol, ctx)) return op->next;
    } else if (op->fast != decoded::CALL_FULL && !traced && quick_call(x, op, fn)) {
        return op->next;
    } else if (!ends_body && op->gathered && gathered_call(x, op, fn, symbol, ctx)) {
        return op->next;
    }
    if (is_fn && op->fast == decoded::CALL_FULL) {
        if (int lean = lean_try_call(x, op, fn); lean != 0) {
            if (lean > 0) [[likely]]
                return op->next;
            return given_up_call(x, op, fn, name, symbol, ctx);
        }
    }
    push_call_frame(fn, is_fn, symbol, ctx);
    uint32_t pos;
    if (op->cycles == collector::cycles || learn_callee(x, op, fn)) [[likely]]
        pos = call_arguments<ends_body>(x, op, fn, is_fn, name);
    else
        pos = gather_arguments(fn, x.code, op->pos + 1, x.end(), nullptr, 0, name, name, false, APPLY_NONE);
    if (stack::thrown) return pos;
    // A decoded call's callee is never a routine (see Decoder::primary).
    if (!end_call(fn, is_fn ? TYPE_FUNCTION : TYPE_NATIVE, VALUES_FORGOTTEN, true, [&]() INLINE_LAMBDA {
            if (!run_decoded_body(op, fn) && !(trace::calls_only && tracing && traced_decoded_body(fn)))
                invoke_body(fn);
        }))
        return pos;
    take_callee_place();
    if (traced && tracing) [[unlikely]]
        trace::fire(trace::EV_RETURN, x.code, pos, name, stack::top - 1);
    return pos;
}

// A return or exit that ends its function's body (see Op::which) ends the
// call as falling off the body's end would: its argument (or unset) is the
// body's last value, and no exit needs to unwind. Its frame stays while the
// argument is taken, for the errors there.
[[gnu::noinline]] uint32_t body_exit(const Run& x, const Op* op, const Cell* v) {
    return call_decoded<true>(x, op, v, &op->word, op->word.data2, op->word.data1);
}

[[gnu::noinline]] uint32_t run_call(const Run& x, const Op* op) {
    const Cell* v = held_value(op, x);
    if (!v) [[unlikely]]
        return eval_one_expression(x.code, op->pos, x.end(), op->no_infix);
    if (op->which && runs_as_body(stack::current_frame(), stack::arguments, x.code)) return body_exit(x, op, v);
    return call_decoded(x, op, v, &op->word, op->word.data2, op->word.data1);
}

// Whether a refined call's layout (see decoded::refined) still holds for
// its callee `fn` after a collection, which may have freed the callee
// decoded and made another in its cells: read again from its description.
[[gnu::noinline]] bool refined_still(const Run& x, const Op* op, const Cell* fn) {
    uint64_t layout[decoded::refined::MOST_WORDS];
    uint32_t count, named;
    Node desc = arg_frame_node(fn);
    if (!refined_layout(fn, desc, op->after, layout, count, named) || count != op->count || named != op->which ||
        arg_frame_at(desc)->refinements != op->fast ||
        !std::equal(layout, layout + 2 * count + named, x.r->masks.data() + op->types))
        return false;
    op->cycles = collector::cycles;
    return true;
}

// A refined call's step (K_REFINED): while its path's cells are the ones
// decoded and its head holds the callee decoded, the call made as the
// walker makes a path's (the frame named by the head word, the mandatory
// arguments' errors naming the path, the refinements' naming the head), its
// arguments taken from their steps while the form holds and as the walker
// takes them from where it stops holding. Anything else is walked.
[[gnu::noinline]] uint32_t run_refined(const Run& x, const Op* op) {
    const Cell* v = extent(node_buffer(op->after.data2)) == op->extent && decoded::path_marks(&op->after) == op->marks
                        ? held_value(op, x)
                        : nullptr;
    bool is_fn = v && type_of(v) == TYPE_FUNCTION;
    if (!v || (is_fn && op->cycles != collector::cycles && !refined_still(x, op, v))) [[unlikely]]
        return eval_one_expression(x.code, op->pos, x.end(), op->no_infix);
    stack_check();
    Cell* fn = stack::push(v);
    push_call_frame(fn, is_fn, op->word.data2, op->word.data1);
    const uint64_t* types = x.r->masks.data() + op->types;
    const uint64_t* numbers = types + op->count;
    const uint64_t* refs = numbers + op->count;
    // A function's refinements are cells of its frame, after its mandatory
    // arguments: each one's arguments go there as they are taken.
    uint32_t mandatory = uint32_t(refs[0]);
    uint32_t e = 0, flag = 0;
    const Op* a = op + 1;
    uint32_t pos = op->pos + 1;
    bool walked = false;
    for (uint32_t k = 0, m = op->count; k < m; k++) {
        if (is_fn && k >= mandatory) {
            if (k == mandatory) push_unnamed(arg_frame_node(fn), mandatory);
            // Those named before it with no arguments begin where it does.
            while (e < op->which && uint32_t(refs[e]) == k) {
                flag = uint32_t(refs[e++] >> 32);
                stack::arguments[flag] = Cell{TYPE_LOGIC, 1, 0, 0};
            }
        }
        const Cell* name = numbers[k] & decoded::refined::NAMED_BY_HEAD ? &op->word : &op->after;
        int number = int(uint32_t(numbers[k]));
        if (!walked) {
            bool ran;
            pos = run_step(x, a, ran);
            if (ran) {
                if (stack::thrown) return pos;
                if (!on_track(x, a, pos)) [[unlikely]] {
                    pos = finish_off_track(x, pos, stack::top - 1);
                    if (stack::thrown) return pos;
                    walked = true;
                }
            }
            a += a->size;
        } else {
            if (pos >= x.end() || pos >= code_size(x.code)) no_argument(name, fn, number);
            pos = eval_one_expression(x.code, pos, x.end(), false);
            if (stack::thrown) return pos;
        }
        check_argument(types[k], name, fn, number, stack::top - 1);
        if (is_fn && k >= mandatory) stack::arguments[++flag] = *--stack::top;
    }
    if (is_fn) {
        // Refinements named with no arguments come after the last argument.
        if (op->count == mandatory) push_unnamed(arg_frame_node(fn), mandatory);
        for (; e < op->which; e++) stack::arguments[refs[e] >> 32] = Cell{TYPE_LOGIC, 1, 0, 0};
        traced_call(x.code, pos, fn, &op->after);
        if (!end_call(fn, TYPE_FUNCTION, VALUES_FORGOTTEN, true, [fn]() INLINE_LAMBDA { invoke_body(fn); }))
            return pos;
        take_callee_place();
        return pos;
    }
    int named[NO_REFINEMENTS.size()];
    std::copy_n(NO_REFINEMENTS.begin(), op->fast, named);
    for (e = 0; e < op->which; e++) named[refs[e] >> 32] = int(uint32_t(refs[e]));
    traced_call(x.code, pos, fn, &op->after);
    call_entry(fn, named);
    if (stack::thrown) return pos;
    stack::pop_frame_keep_result();
    take_callee_place();
    return pos;
}

[[gnu::noinline]] uint32_t run_method(const Run& x, const Op* op) {
    const Cell* v = method_held(op, x);
    if (!v) [[unlikely]]
        return eval_one_expression(x.code, op->pos, x.end(), op->no_infix);
    SeriesBuffer* path = node_buffer(op->after.data2);
    const Cell* field = path->code_cells() + op->after.data1 + 1;
    return call_decoded(x, op, v, &op->after, field->data2, op->field_ctx);
}

// learn_callee for a decoded conditional: its condition's typeset, when its
// arguments are still the ones decoded.
[[gnu::noinline]] bool learn_conditional_step(const Run& x, const Op* op, const Cell* fn) {
    const ConditionalSpec& spec = conditional_spec(fn);
    if (spec.mandatory != op->count) return false;
    x.r->masks[op->types] = type_mask(&spec.condition);
    op->cycles = collector::cycles;
    return true;
}

// The lean road ----------------------------------------------------------------
//
// A call of a function whose decoded body only reads words, computes with
// numbers, chooses between branches and calls such functions (see
// lean_fits) is made here with nothing of the general call: no frame
// record, no block registered as running, no record held, its context left
// as it is. Its callee and arguments are pushed on the value stack as the
// general call pushes them, and its steps read its words there; where each
// call goes on when it returns is kept in an array of the road's own
// (lean_frames), and its steps run one after another from a list made once
// from the decoded form (lean_compile), by one loop (lean_run). Nothing in
// such a call can be seen from outside it: it allocates nothing, runs
// nobody's code, raises nothing and serves no request. At anything it
// cannot do so (an error to raise, a request pending, a depth the general
// call's frames might not reach, a callee or a code that changed), it gives
// up the whole call it began with, and that call is made again on the
// general road from its arguments, which are where they were: the general
// road meets the same point with every frame in place, its error's where
// and near, its depth, its halt. As nothing could be seen of the first try,
// the second is the only one there was. While a call given up is made again,
// the road is closed (lean_blocked), so that its calls are not tried and
// given up once more; a record whose calls were given up LEAN_TRIES times
// is not tried again.

enum LeanCode : uint8_t {
    L_VALUE,   // the step's value pushed
    L_ARG,     // the call's value `index` pushed
    L_WORD,    // the step's word's value pushed (a word of a context whose values are a series)
    L_CALLEE,  // a call's callee pushed (the step's value, found held)
    L_CALL,    // the call of the callee under the arguments pushed
    L_MATH,    // the fast operator `fast` on the two values on top
    L_BRANCH,  // the condition on top taken: on to the first branch, or to `jump`
    L_JUMP,    // on at `jump`
    L_NONE,    // none pushed (a conditional that took no branch)
    L_DROP,    // the value on top dropped (a whole expression's, not the last)
    L_RETURN,  // the value on top, checked as return checks it, the call's value
    L_END,     // the value on top the call's value
};

// A word a lean step may read: its function's own (read in the call's
// cells), or one of a context whose values are a series (read where it is).
// A word of another function's context is read in that function's frame,
// which a lean call never makes: such a body is not lean.
inline bool lean_word(const Op* op, Node ctx) {
    return op->keeps_slot || (op->frame_word && op->word.data1 == ctx);
}

// Whether a decoded record, run as the body of the function whose context is
// `ctx`, has only steps the lean road runs: values, words, arithmetic of
// fast operators, parens and branches of one whole expression, if, either
// and unless with blocks for branches, calls of functions, and return; its
// whole expressions following each other to the block's tail. The callees
// and operators are words of contexts whose values are a series (found
// holding what was decoded once for a whole run of the road), as is any
// word after an expression that may become an operator.
bool lean_fits(const decoded::Record* r, Node ctx) {
    if (!r->decoded || r->tops.empty()) return false;
    const Op* ops = r->ops.data();
    for (size_t k = 0; k + 1 < r->tops.size(); k++)
        if (ops[r->tops[k]].next != ops[r->tops[k + 1]].pos) return false;
    if (ops[r->tops.back()].next != cells_in(r->extent)) return false;
    for (const Op* op = ops, *stop = ops + r->ops.size(); op < stop; op++) {
        if (op->check_next && op->after.data1 == ctx) return false;
        switch (op->kind) {
        case decoded::K_VALUE:
        case decoded::K_EXPR: break;
        case decoded::K_WORD:
            if (!lean_word(op, ctx)) return false;
            break;
        case decoded::K_PAIR:
            if (!op->fast || !op->keeps_slot) return false;
            break;
        case decoded::K_BLOCK:
            if (op->size < 2 || op[1].next != cells_in(op->extent)) return false;
            break;
        case decoded::K_COND: {
            if (!op->keeps_slot) return false;
            const Op* b = op + 1 + op[1].size;
            for (uint32_t k = 1; k < op->count; k++, b += b->size)
                if (b->kind != decoded::K_BLOCK) return false;
            break;
        }
        case decoded::K_CALL: {
            const Cell* fn = &op->value;
            bool is_return = type_of(fn) == TYPE_NATIVE && fn->data1 == natives::N_RETURN && op->count == 1;
            if ((type_of(fn) != TYPE_FUNCTION && !is_return) || !op->keeps_slot) return false;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// The lean steps of a decoded step (see LeanCode), appended.
void lean_compile(const Op* op, std::vector<decoded::LeanStep>& out) {
    auto emit = [&out](uint8_t code, const Op* o, uint8_t fast = 0, uint16_t index = 0) {
        out.push_back(decoded::LeanStep{code, fast, index, 0, o});
        return out.size() - 1;
    };
    switch (op->kind) {
    case decoded::K_VALUE: emit(L_VALUE, op); break;
    case decoded::K_WORD:
        if (op->frame_word)
            emit(L_ARG, op, 0, uint16_t(op->word.data3));
        else
            emit(L_WORD, op);
        break;
    case decoded::K_EXPR: {
        lean_compile(op + 1, out);
        const Op* stop = op + op->size;
        for (const Op* c = op + 1 + op[1].size; c < stop; c += c->size) {
            lean_compile(c + 1, out);
            emit(L_MATH, c, c->fast);
        }
        break;
    }
    case decoded::K_BLOCK: lean_compile(op + 1, out); break;
    case decoded::K_COND: {
        const Op* c = op + 1;
        lean_compile(c, out);
        size_t branch = emit(L_BRANCH, op, uint8_t(op->which));
        const Op* b = c + c->size;
        lean_compile(b, out);
        size_t jump = emit(L_JUMP, op);
        out[branch].jump = uint32_t(out.size());
        if (op->which == natives::N_EITHER)
            lean_compile(b + b->size, out);
        else
            emit(L_NONE, op);
        out[jump].jump = uint32_t(out.size());
        break;
    }
    case decoded::K_CALL: {
        if (type_of(&op->value) != TYPE_FUNCTION) {
            lean_compile(op + 1, out);
            emit(L_RETURN, op);
            break;
        }
        emit(L_CALLEE, op);
        const Op* a = op + 1;
        for (uint32_t k = 0; k < op->count; k++, a += a->size) lean_compile(a, out);
        emit(L_CALL, op);
        break;
    }
    default: break;
    }
}

// A step's callee frame read again on the lean road (see learn_callee,
// learn_conditional_step), when that allocates nothing: its argument frame
// is built already.
[[gnu::noinline]] bool lean_learn(const Run& x, const Op* op, const Cell* fn) {
    if (!built_arg_frame_node(fn)) return false;
    return op->kind == decoded::K_COND ? learn_conditional_step(x, op, fn) : learn_callee(x, op, fn);
}

// The lean road's runs, counted: a record found good in this one is good
// until the run ends, as nothing in it can change anything.
uint64_t lean_runs = 0;

// Whether a lean record's steps still stand for its block in this run of
// the road (see lean_runs): its cells and its branches' as decoded; its
// callees, conditionals and operators holding what was decoded, their
// frames read since the last collection; no word after an expression turned
// into an operator. Found so, it is marked for the run.
[[gnu::noinline]] bool lean_checked(decoded::Record* r) {
    if (!describes(r, node_buffer(r->node))) return false;
    Run x{r, r->node, r->lean_ctx, nullptr, r->extent, true};
    for (const Op* op = r->ops.data(), *stop = op + r->ops.size(); op < stop; op++) {
        if (decoded::operator_follows(op)) return false;
        switch (op->kind) {
        case decoded::K_BLOCK:
            if (!same_cells(node_buffer(op->value.data2), op->extent)) return false;
            break;
        case decoded::K_PAIR:
            if (!held_value(op, x)) return false;
            break;
        case decoded::K_COND:
        case decoded::K_CALL: {
            const Cell* fn = held_value(op, x);
            if (!fn || (op->cycles != collector::cycles && !lean_learn(x, op, fn))) return false;
            if (type_of(fn) == TYPE_FUNCTION &&
                (op->unnamed || (fn->header & function::FLAGS_OWN_ROAD) || type_of(&op->body) != TYPE_BLOCK))
                return false;
            break;
        }
        default: break;
        }
    }
    r->lean_chain = lean_runs;
    return true;
}

// The record of a function's body (`body`, the block a call step learnt)
// when the lean road may run it for the function of context `ctx`; else null.
[[gnu::always_inline]] inline decoded::Record* lean_record(const Cell* body, Node ctx) {
    decoded::Record* r = decoded::find(body->data2);
    if (!r || r->pos != body->data1) return nullptr;
    if (r->lean == decoded::LEAN_YES && r->lean_ctx == ctx) [[likely]]
        return r;
    if ((r->lean == decoded::LEAN_NO && r->lean_ctx == ctx) || !describes(r, node_buffer(body->data2)))
        return nullptr;
    r->lean_ctx = ctx;
    r->lean_code.clear();
    r->lean = decoded::LEAN_NO;
    if (!lean_fits(r, ctx)) return nullptr;
    for (size_t k = 0; k < r->tops.size(); k++) {
        if (k) r->lean_code.push_back(decoded::LeanStep{L_DROP, 0, 0, 0, nullptr});
        lean_compile(r->ops.data() + r->tops[k], r->lean_code);
    }
    r->lean_code.push_back(decoded::LeanStep{L_END, 0, 0, 0, nullptr});
    r->lean_calls = false;
    for (const decoded::LeanStep& step : r->lean_code) r->lean_calls |= step.code == L_CALL;
    r->lean = decoded::LEAN_YES;
    return r;
}

// Where a lean call goes on when its callee's body ends.
struct LeanFrame {
    const decoded::LeanStep* next;
    decoded::Record* r;
    Cell* values;
};
constexpr uint32_t LEAN_DEPTH = stack::FRAME_STACK_RECORDS / 3;
LeanFrame lean_frames[LEAN_DEPTH];

// A lean body (`r`, found good in this run) run for the call whose callee
// is at `fn`, its arguments above it: true with the call's value in the
// callee's place; false when given up. The calls it makes nest as deep as
// the general road's frames reach, counting three a level (the call's, its
// conditional's, an operator's), so that the general road, not this one,
// meets the end of the frame stack.
[[gnu::noinline]] bool lean_run(decoded::Record* r, Cell* fn) {
    uint32_t depth = uint32_t(stack::frame_limit - stack::frame_top) / 3;
    LeanFrame* fp = lean_frames;
    LeanFrame* fp_end = lean_frames + (depth < LEAN_DEPTH ? depth : LEAN_DEPTH);
    Cell* values = fn + 1;
    const decoded::LeanStep* code = r->lean_code.data();
    const decoded::LeanStep* s = code;
    Cell* top = stack::top;
    for (;;) {
        switch (s->code) {
        case L_VALUE: *top++ = s->op->value; s++; break;
        case L_ARG: *top++ = values[s->index]; s++; break;
        case L_WORD: {
            const Op* op = s->op;
            const Cell* v = op->moved == buffers_moved ? op->slot : find_step_word(op, Run{r, r->node, 0, nullptr, 0, true});
            if (!is_plain_value(v)) [[unlikely]]
                return false;
            *top++ = *v;
            s++;
            break;
        }
        case L_MATH:
            if (!fast_math(Fast(s->fast), top - 2, top - 1)) [[unlikely]]
                return false;
            top--;
            s++;
            break;
        case L_BRANCH: {
            const Cell* c = --top;
            int t = type_of(c);
            if (!admits(r->masks[s->op->types], t) || (t == TYPE_UNSET && s->fast == natives::N_EITHER)) [[unlikely]]
                return false;
            s = branch_for(s->fast, logic::truth(c)) == 0 ? s + 1 : code + s->jump;
            break;
        }
        case L_JUMP: s = code + s->jump; break;
        case L_NONE: *top++ = NONE; s++; break;
        case L_DROP: top--; s++; break;
        case L_CALLEE: *top++ = s->op->value; s++; break;
        case L_CALL: {
            const Op* op = s->op;
            Cell* callee = top - op->count - 1;
            const uint64_t* masks = r->masks.data() + op->types;
            for (uint32_t k = 0; k < op->count; k++)
                if (!admits(masks[k], type_of(callee + 1 + k))) [[unlikely]]
                    return false;
            decoded::Record* next = lean_record(&op->body, callee->data1);
            if (!next || fp == fp_end || poll_word.load(std::memory_order_relaxed) != 0) [[unlikely]]
                return false;
            if (next->lean_chain != lean_runs && !lean_checked(next)) [[unlikely]]
                return false;
            if (top + next->ops.size() + 2 >= stack::limit) [[unlikely]]
                return false;
            *fp++ = LeanFrame{s + 1, r, values};
            r = next;
            values = callee + 1;
            code = s = next->lean_code.data();
            break;
        }
        case L_RETURN:
            if (!admits(r->masks[s->op->types], type_of(top - 1))) [[unlikely]]
                return false;
            [[fallthrough]];
        case L_END: {
            Cell* callee = values - 1;
            *callee = top[-1];
            top = values;
            if (fp == lean_frames) {
                stack::top = top;
                return true;
            }
            --fp;
            s = fp->next;
            r = fp->r;
            code = r->lean_code.data();
            values = fp->values;
            break;
        }
        default: return false;
        }
    }
}

// The body of a call (`r`, its record found lean) whose callee is at `fn`,
// its arguments pushed above it, made on the lean road from the general
// one: 1 with its value in the callee's place; 0 not tried (its steps no
// longer stand for it); -1 given up, the arguments where they were, the
// record counting it.
[[gnu::noinline]] int lean_enter(decoded::Record* r, Cell* fn) {
    Cell* after = stack::top;
    if (after + r->ops.size() + 2 >= stack::limit) return 0;
    lean_runs++;
    if (!lean_checked(r)) return 0;
    if (lean_run(r, fn)) [[likely]]
        return 1;
    stack::top = after;
    r->lean_bails++;
    return -1;
}

// A call step's function (`fn`, pushed, its arguments above it) made on the
// lean road when its body is lean and calls functions (a body that calls
// none saves one frame there, less than finding its steps good costs): 1 made, its value in the callee's place;
// 0 not tried; -1 given up, the arguments where they were, to be made on
// the general road with the lean road closed (see given_up_call).
[[gnu::noinline]] int lean_try(const Op* op, Cell* fn) {
    if (lean_blocked || tracing) return 0;
    decoded::Record* r = lean_record(&op->body, fn->data1);
    if (!r || !r->lean_calls || r->lean_bails >= decoded::LEAN_TRIES) return 0;
    return lean_enter(r, fn);
}

// The same for a call step of the general road whose arguments are not
// taken yet (`fn` pushed): made when they run nothing (see quick_arguments);
// 0 with the stack as it was otherwise.
[[gnu::noinline]] int lean_try_call(const Run& x, const Op* op, Cell* fn) {
    if (lean_blocked || tracing || op->cycles != collector::cycles || op->unnamed ||
        (fn->header & function::FLAGS_OWN_ROAD) || stack::top + op->count + 2 >= stack::limit ||
        poll_word.load(std::memory_order_relaxed) != 0)
        return 0;
    decoded::Record* r = lean_record(&op->body, fn->data1);
    if (!r || !r->lean_calls || r->lean_bails >= decoded::LEAN_TRIES || !quick_arguments(x, op, fn)) return 0;
    int lean = lean_enter(r, fn);
    if (lean == 0) stack::top = fn + 1;
    return lean;
}

// The value of a one-cell block decoded inline (its step `c`, a value or a
// word), as one_value takes it: null when the word's value must be
// evaluated, or a pending exit or request wants the walker.
[[gnu::always_inline]] inline const Cell* inline_value(const Run& x, const Op* c) {
    if ((stack::thrown | poll_word.load(std::memory_order_relaxed)) != 0) [[unlikely]]
        return nullptr;
    if (c->kind == decoded::K_VALUE) return &c->value;
    const Cell* v = step_word(c, x);
    return is_plain_value(v) ? v : nullptr;
}

// A block decoded inline (`op`, a K_BLOCK step), run as eval_whole_block runs
// it when its cells are still the ones decoded, else by run_block_for: its
// value pushed, and stored in the result slot unless `keep`.
// With `one_call`, its one step is a call (K_CALL), run as such.
template <bool one_call>
[[gnu::always_inline]] inline void inline_block_run(const Run& x, const Op* op, bool keep) {
    Node node = op->value.data2;
    const Op* c = op + 1;
    if (!same_cells(node_buffer(node), op->extent) || tracing) [[unlikely]]
        return run_block_for<false>(&op->value, keep, x.fctx, x.fbase);
    if (!one_call && (c->kind == decoded::K_VALUE || c->kind == decoded::K_WORD)) {
        // One value: no block record, as one_value takes it.
        const Cell* v = inline_value(x, c);
        if (!v) [[unlikely]]
            return run_block_for<false>(&op->value, keep, x.fctx, x.fbase);
        Cell* base = stack::push(v);
        if (!keep) *stack::arguments = *base;
        return;
    }
    uint32_t end = cells_in(op->extent);
    // Its library flag is its parent's: library_frames stays as it is.
    Running here{op->value, running};
    if (!library_frames) running = &here;
    Cell* base = stack::top;
    Run y{x.r, node, x.fctx, x.fbase, op->extent, x.pinned};
    bool ran;
    uint32_t pos;
    if (one_call) {
        ran = true;
        pos = run_call(y, c);
    } else {
        pos = run_step(y, c, ran);
    }
    if (ran) pos = finish_step(y, c, pos, base, end);
    bool whole = between_expressions(node, op->value.data1, base) &&
                 (pos >= end || walk_expressions(node, pos, end, base, here));
    running = here.outer;
    if (!whole) [[unlikely]] return;
    stack::top = base + 1;
    if (!keep) *stack::arguments = *base;
}

[[gnu::noinline]] void run_inline(const Run& x, const Op* op, bool keep) { inline_block_run<false>(x, op, keep); }

// one_branch's inline branch of quick arithmetic (its step after `b`).
[[gnu::noinline]] bool arithmetic_branch(const Op* b, const Run& x) {
    if (!same_cells(node_buffer(b->value.data2), b->extent) ||
        (stack::thrown | poll_word.load(std::memory_order_relaxed)) != 0)
        return false;
    return quick_decoded<false>(x, b + 1);
}

// A branch step of a decoded conditional (a block decoded inline, or a block
// value) holding one value, or (decoded inline) number arithmetic that
// quick_decoded computes, its cells still the ones decoded: the value
// pushed. False, with nothing done, otherwise. Nothing runs, fails or sets
// there: no frame or registration of the branch could be seen.
[[gnu::always_inline]] inline bool one_branch(const Op* b, const Run& x) {
    if (b->kind == decoded::K_BLOCK) {
        const Op* c = b + 1;
        if (c->kind == decoded::K_EXPR) return c->fast && arithmetic_branch(b, x);
        if ((c->kind != decoded::K_VALUE && c->kind != decoded::K_WORD) ||
            !same_cells(node_buffer(b->value.data2), b->extent))
            return false;
        const Cell* v = inline_value(x, c);
        if (!v) return false;
        stack::push(v);
        return true;
    }
    const Cell* block = &b->value;
    decoded::Record* r = decoded::find(block->data2);
    return r && r->one && r->pos == block->data1 && describes(r, node_buffer(block->data2)) &&
           one_step(r, true, x.fctx, x.fbase);
}

// A branch step of a decoded conditional, run in the conditional's result
// slot (as run_block runs it).
[[gnu::always_inline]] inline void run_branch(const Op* b, const Run& x) {
    run_in_result_slot(b->value, [b, &x](const Cell* block) INLINE_LAMBDA {
        if (b->kind == decoded::K_BLOCK)
            inline_block_run(x, b, false);
        else
            block_in_run<false>(block, false, x);
    });
}

// if, unless or either whose callee is still the one decoded: the
// condition is the step after it, the branches (value steps) are taken as
// the walker takes them.
[[gnu::always_inline]] inline Choice find_choice(const Run& x, const Op* op) {
    const Cell* v = held_value(op, x);
    if (!v) [[unlikely]]
        return {Choice::WALK, nullptr, nullptr};
    const Op* c = op + 1;
    // A comparison of two integers: its logic! value is never seen but as the
    // truth that picks the branch (the branch takes the conditional's cells
    // when it runs).
    int truth = op->cycles == collector::cycles ? quick_truth(x, c) : -1;
    if (truth < 0 || !(x.r->masks[op->types] >> TYPE_LOGIC & 1) || operator_follows(op, x)) [[unlikely]]
        return {Choice::GENERAL, v, nullptr};
    int b = branch_for(op->which, truth);
    if (b < 0) return {Choice::NO_BRANCH, v, nullptr};
    const Op* branch = c + c->size;
    if (b) branch += branch->size;
    return {Choice::BRANCH, v, branch};
}

// The conditional's value pushed without a frame when nothing runs: no
// branch taken (none), or a branch of one value. False, with nothing done,
// otherwise.
[[gnu::always_inline]] inline bool choice_value(const Run& x, const Choice& ch) {
    if (ch.kind == Choice::NO_BRANCH) {
        stack::push(&NONE);
        return true;
    }
    return ch.kind == Choice::BRANCH && one_branch(ch.branch, x);
}

// The arguments of a decoded conditional taken by its steps (the walker's
// from wherever one ends off the decoded form), and what the native does:
// the frame's gatherer for cond_steps. `fn` is the callee pushed.
[[gnu::always_inline]] inline uint32_t conditional_arguments(const Run& x, const Op* op, const Cell* fn) {
    const Op* c = op + 1;
    const Op* branch = c + c->size;
    uint32_t pos;
    if (op->cycles != collector::cycles && !learn_conditional_step(x, op, fn)) [[unlikely]] {
        pos = gather_conditional(fn, x.code, op->pos + 1, x.end(), &op->word);
    } else {
        Cell condition = conditional_spec(fn).condition;
        bool ran;
        pos = run_step(x, c, ran);
        if (ran) {
            if (stack::thrown) return pos;
            pos = finish_step(x, c, pos, stack::top - 1, x.end());
            if (stack::thrown) return pos;
        }
        // Nothing ran: the branches are still the blocks decoded, and only
        // the word after them may have become an operator since.
        if (!ran && !operator_follows(op, x)) {
            Cell* cond = stack::top - 1;
            check_argument(condition, &op->word, fn, 0, cond);
            choose_branch_of(op->which, cond, [branch, &x](int b) INLINE_LAMBDA {
                run_branch(b ? branch + branch->size : branch, x);
            });
            pos = op->next;
        } else {
            pos = conditional_branches(fn, condition, op->count, x.code, pos, x.end(), &op->word, View(x.code));
        }
    }
    return pos;
}

// With `tried`, choice_value was tried already, and failed.
[[gnu::always_inline]] inline uint32_t cond_steps(const Run& x, const Op* op, const Choice& ch, bool tried) {
    if (ch.kind == Choice::WALK) [[unlikely]]
        return eval_one_expression(x.code, op->pos, x.end(), op->no_infix);
    const Cell* v = ch.callee;
    // A conditional is a native's call: the sequence ends it by popping its
    // frame (no body is run).
    auto no_body = [](const Cell*) INLINE_LAMBDA {};
    if (ch.kind != Choice::GENERAL) [[likely]] {
        if (!tried && choice_value(x, ch)) return op->next;
        return call_sequence<false>(
            v, TYPE_NATIVE, op->word.data2, op->word.data1, false, VALUES_KNOWN, true, no_opening, 0,
            [&](const Cell*) INLINE_LAMBDA {
                run_branch(ch.branch, x);
                return op->next;
            },
            no_body);
    }
    return call_sequence<false>(
        v, TYPE_NATIVE, op->word.data2, op->word.data1, false, VALUES_KNOWN, true, no_opening, 0,
        [&](const Cell* fn) INLINE_LAMBDA { return conditional_arguments(x, op, fn); }, no_body);
}

[[gnu::noinline]] uint32_t run_cond(const Run& x, const Op* op) { return cond_steps(x, op, find_choice(x, op)); }

// An operator made from add, subtract, multiply or a comparison (`k`, its
// step `c`) whose right operand, the step after `c`, is not a number as it
// stands: by operator_call, the operand run from its step. The left operand
// sits at `left`.
[[gnu::always_inline]] inline uint32_t decoded_arithmetic(const Run& x, Fast k, const Op* c, Cell* left) {
    // The operator's value is the one decoded: its guard held.
    auto callee = [c]() INLINE_LAMBDA { return op::source_of(&c->value); };
    return operator_call(k, callee, &c->word, left, [&x, c]() INLINE_LAMBDA {
        const Op* r = c + 1;
        bool ran;
        if (r->kind != decoded::K_BLOCK) return run_step(x, r, ran);
        // `... + (fib n - 2)`: the paren is run from here.
        inline_block_run(x, r, true);
        return r->next;
    });
}

// Traced, an operator made from add, subtract, multiply or a comparison
// (`k`, its step `c`, its callee `fn`) between the number at `left` and the
// number its next step stands for (`right`) is a call, made as the walker's
// traced call makes it (invoke_callable): its frame over the left operand,
// the right one pushed, both checked, the call event, the entry (computed
// in place when fast_math takes the operands), the frame popped and the
// return event; with the same code, position, reference, value and stacks
// at each event.
[[gnu::noinline]] uint32_t traced_arithmetic(const Run& x, Fast k, const Op* c, Cell fn, Cell* left,
                                             const Cell* right) {
    stack_check();
    // (copied: the tracer may change the code and its decoded form)
    const Cell word = c->word;
    const Cell* name = &word;
    uint32_t pos = (c + 1)->next;
    stack::top = left;
    push_call_frame(&fn, false, name->data2, name->data1);
    stack::top++;
    Node desc = arg_frame_node(&fn);
    check_argument(arg_frame_at(desc)->slots[0].types, name, &fn, 0, left);
    stack::push(right);
    check_argument(arg_frame_at(desc)->slots[1].types, name, &fn, 1, left + 1);
    traced_call(x.code, pos, &fn, name);
    if (stack::thrown || stack::arguments != left || !fast_math(k, left, left + 1)) call_plain_entry(&fn);
    if (stack::thrown) return pos;
    stack::pop_frame_keep_result();
    traced(trace::EV_RETURN, x.code, pos, name, stack::top - 1);
    return pos;
}

// A value and its operators.
[[gnu::noinline]] uint32_t run_expr(const Run& x, const Op* op) {
    Cell* T = stack::top;
    const Op* c = op + 1;
    bool ran;
    uint32_t q;
    if (c->kind == decoded::K_BLOCK) {
        // `(fib n - 1) + ...`: the paren is run from here.
        inline_block_run(x, c, true);
        q = c->next;
        ran = true;
    } else if (c->kind == decoded::K_PAREN) {
        block_in_run<true>(&c->value, true, x);
        q = c->next;
        ran = true;
    } else {
        q = run_step(x, c, ran);
    }
    if (ran) {
        if (stack::thrown) return q;
        if (!on_track(x, c, q)) return infix_tail(x.code, q, x.end(), T);
    }
    const Op* stop = op + op->size;
    for (c += c->size; c < stop; c += c->size) {
        const Cell* v = held_value(c, x);
        if (!v) return infix_tail(x.code, q, x.end(), T);
        const Op* r = c + 1;
        Fast k = Fast(c->fast);
        if (tracing) [[unlikely]] {
            // Traced, each operator is a call, as the walker's traced step makes it.
            Cell fn = op::source_of(v);
            const Cell* right;
            if (k && trace::calls_only && is_plain_number(T) && (right = number_step(r, x))) {
                q = traced_arithmetic(x, k, c, fn, T, right);
            } else {
                Cell name = c->word;
                stack::top = T;
                q = invoke_callable(&fn, x.code, c->pos + 1, x.end(), true, nullptr, 0, &name, true);
            }
        } else if (k) {
            const Cell* right = number_step(r, x);
            if (right && fast_math(k, T, right)) {
                q = r->next;
                continue;
            }
            q = decoded_arithmetic(x, k, c, T);
        } else {
            Cell fn = op::source_of(v);
            stack::top = T;
            q = invoke_named(&fn, x.code, c->pos + 1, x.end(), &c->word, true);
        }
        if (stack::thrown) return q;
        // At its block's end nothing is left for the walker to take.
        if (q >= x.end()) return q;
        if (!on_track(x, r, q)) return infix_tail(x.code, q, x.end(), T);
    }
    if (operator_follows(op, x)) return infix_tail(x.code, q, x.end(), T);
    return q;
}

// context::object_slot for a set-word step of an object's field, the cell
// and key found kept in the step.
[[gnu::noinline]] Cell* object_field_slot(const Op* op, Cell** key) {
    Cell* slot = context::object_slot(&op->word, key);
    if (slot) {
        op->slot = slot;
        op->key = *key;
        op->moved = buffers_moved;
    }
    return slot;
}

// The value cell a set-word's step sets in place, as context::poke_slot
// finds it (a function's own word in its call's values, a kept slot), or
// as context::object_slot finds an object's field nobody watches, its key
// then in `key` (marked as set once the field is); null when the set-word
// must be set by the general road.
[[gnu::always_inline]] inline Cell* set_slot(const Op* op, const Run& x, Cell** key) {
    if (op->object_field) {
        // The field's cell and key are kept as a word's value cell is: the
        // object was not watched when they were found (see Op::moved).
        if (op->moved == buffers_moved) [[likely]] {
            *key = op->key;
            return const_cast<Cell*>(op->slot);
        }
        return object_field_slot(op, key);
    }
    if (op->frame_word) {
        if (op->word.data1 == x.fctx) return x.fbase + op->word.data3;
    } else if (op->moved == buffers_moved) {
        return const_cast<Cell*>(op->slot);
    }
    Cell* slot = context::poke_slot(&op->word);
    keep_cell(op, x, slot);
    return slot;
}

// A set-word: its value's expression is the step after it. A value that
// runs nothing, set in a plain slot, needs no frame (nothing can fail that
// a frame would name).
// What its value's step is was decided when decoded (see
// decoded::SetValue).
template <bool calls>
[[gnu::always_inline]] inline bool quick_set_step(const Run& x, const Op* op) {
    const uint8_t fast = op->fast;
    if (!decoded::quick_set_value(op, calls)) return false;
    const Op* value = op + 1;
    Cell* key = nullptr;
    Cell* slot = set_slot(op, x, &key);
    if (!slot) return false;
    // Nothing below allocates: the slot stays where it is.
    const Cell* v;
    if (fast == decoded::QUICK_PAIR) [[likely]] {
        if (!quick_pair_value(x, value, stack::top)) return false;
        v = stack::push_slot();
    } else if (fast == decoded::SET_VALUE) {
        v = stack::push(&value->value);
    } else if (fast == decoded::SET_WORD) {
        const Cell* w = step_word(value, x);
        if (!is_plain_value(w)) return false;
        v = stack::push(w);
    } else {
        if (!quick_decoded<calls>(x, value, fast)) return false;
        v = stack::top - 1;
    }
    set_in_slot(slot, key, v);
    return true;
}

[[gnu::noinline]] uint32_t run_set(const Run& x, const Op* op) {
    const Op* value = op + 1;
    return set_word<false>(x.code, op->pos, x.end(), &op->word, [&](uint32_t) {
        bool ran;
        uint32_t pos = run_step(x, value, ran);
        return ran ? finish_step(x, value, pos, stack::top - 1, x.end()) : pos;
    });
}

// A whole expression's step that runs nothing (a value, a word holding
// one, quick arithmetic, a set-word of one of those, a conditional taking
// no branch or one of those but a set-word: see choice_value) or, with `calls`, a
// call that can be made without its frame (see quick_call_step), taken at
// once: its value pushed. False, with nothing done, for any other step, or
// when anything differs from what was decoded.
// The same as a body's step (see quick_body_step), kept out of the way of
// the steps a body more often is.
[[gnu::noinline]] bool quick_body_set(const Run& x, const Op* op) { return quick_set_step<false>(x, op); }

template <bool calls>
[[gnu::always_inline]] inline bool quick_step(const Run& x, const Op* op) {
    if (tracing) [[unlikely]]
        return false;
    switch (op->kind) {
    case decoded::K_CALL:
    case decoded::K_METHOD:
        return calls && (op->fast == decoded::CALL_QUICK || op->fast == decoded::CALL_CHOOSE) &&
               quick_call_step(x, op);
    case decoded::K_VALUE: stack::push(&op->value); return true;
    case decoded::K_WORD: {
        const Cell* v = step_word(op, x);
        if (!is_plain_value(v)) return false;
        stack::push(v);
        return true;
    }
    case decoded::K_EXPR: return quick_decoded<calls>(x, op);
    case decoded::K_SET: return calls ? quick_set_step<true>(x, op) : quick_body_set(x, op);
    case decoded::K_COND: return choice_value(x, find_choice(x, op));
    default: return false;
    }
}

// The rest of a round by the record `r` from its k-th whole expression, the
// first that may run something (the earlier ones' value at `base`): nothing
// it learnt is kept.
[[gnu::noinline]] void round_rest(Rounds& b, decoded::Record* r, bool keep, uint32_t k, Cell* base) {
    b.r = nullptr;
    stack::top = base;
    if (k == 0) return decoded_block_run(&b.block, keep);
    rest_of_block(&b.block, keep, r, k, base);
}

// A round's whole expressions taken at once from `base` while they run
// nothing, as several_run takes them: answers how many were. When all
// were and the last ends the block (see ends_block), the round is done, its
// value at `base`.
[[gnu::always_inline]] inline uint32_t quick_steps(const Run& x, Cell* base) {
    const decoded::Record* r = x.r;
    const Op* ops = r->ops.data();
    const uint32_t* tops = r->tops.data();
    uint32_t n = uint32_t(r->tops.size());
    for (uint32_t k = 0; k < n; k++) {
        stack::top = base;
        if (!quick_step(x, ops + tops[k])) return k;
    }
    return n;
}

// Whether the last whole expression of a run's record ends its block.
[[gnu::always_inline]] inline bool ends_block(const Run& x) {
    return x.r->ops[x.r->tops.back()].next == x.end();
}

// A loop's round (see Rounds) by the block's record `r`, found good: taken
// at once by quick_steps; from the first expression that may run something
// on, by round_rest. Only a round that ran nothing leaves the record and
// what it learnt for the next.
[[gnu::always_inline]] inline void quick_round(Rounds& b, decoded::Record* r, bool keep) {
    Run x{r, b.block.data2, b.fctx, b.fbase, r->extent};
    Cell* base = stack::top;
    uint32_t k = quick_steps(x, base);
    if (k == r->tops.size() && ends_block(x)) [[likely]] {
        if (!keep) *stack::arguments = *base;
        b.r = r;
        b.fctx = x.fctx;
        b.fbase = x.fbase;
        return;
    }
    round_rest(b, r, keep, k, base);
}

// A round after one that ran something (or the first): the record found
// and checked as decoded_block_run checks it, nothing learnt kept. A block
// whose first expression cannot be a quick step runs as decoded_block_run
// runs it, at once.
[[gnu::noinline]] void first_round(Rounds& b, bool keep) {
    b.r = nullptr;
    const Cell* block = &b.block;
    decoded::Record* r = decoded::find(block->data2);
    if (!r || !r->decoded || r->pos != block->data1 || tracing || r->tops.empty() ||
        poll_word.load(std::memory_order_relaxed) != 0 || !describes(r, node_buffer(block->data2)))
        return block_by_parts(block, keep, nullptr);
    if (!may_be_quick(r->ops.data() + r->tops[0])) {
        if (r->single) return single_block(r, block, keep);
        return block_by_parts(block, keep, r);
    }
    b.fctx = NO_FUNCTION;
    b.fbase = nullptr;
    quick_round(b, r, keep);
}

// Whether the round after one that ran nothing may be taken at once: the
// block's record is still the block's (a record is replaced or freed only
// by what runs) and still describes it, unless another block of the loop
// ran something meanwhile (a loop's condition and its body): it is checked
// again, cheaply. The function values its words read stay where they were:
// a call that ran meanwhile has given them back.
[[gnu::always_inline]] inline bool round_ready(const Rounds& b) {
    decoded::Record* r = b.r;
    return r && r == decoded::find(b.block.data2) && r->decoded && r->pos == b.block.data1 && !tracing &&
           poll_word.load(std::memory_order_relaxed) == 0 && describes(r, node_buffer(b.block.data2));
}

}  // namespace

void decoded_round(Rounds& b, bool keep) {
    if (!round_ready(b)) [[unlikely]]
        return first_round(b, keep);
    quick_round(b, b.r, keep);
}

namespace {

// quick_block_value's step, the record found good.
[[gnu::noinline]] bool quick_single(decoded::Record* r, Node node) {
    Run x{r, node, NO_FUNCTION, nullptr, r->extent};
    return quick_step(x, r->ops.data());
}

}  // namespace

int quick_block_value(const Cell* block) {
    if (!decoded::enabled) return 0;
    // What kind of expression the record holds is asked first: most blocks
    // that are not taken so never will be. A record that no longer describes
    // its block tells what it held then.
    decoded::Record* r = decoded::find(block->data2);
    if (!r || !r->decoded || r->pos != block->data1) return 0;
    if (!r->single) return -1;
    const Op* op = r->ops.data();
    bool call = op->kind == decoded::K_CALL || op->kind == decoded::K_METHOD;
    if (call) {
        // A function's or pick's call not tried without its frame yet may be
        // made so after its next run; a native's or another action's never is.
        if ((type_of(&op->value) != TYPE_FUNCTION && !actions::may_be_quiet(&op->value)) ||
            op->fast == decoded::CALL_FULL || op->fast == decoded::CALL_CHOOSE || op->fast == decoded::CALL_TRAP ||
            op->fast == decoded::CALL_CHOOSE_RUNS)
            return -1;
        if (op->fast != decoded::CALL_QUICK) return 0;
    } else if ((op->kind != decoded::K_EXPR || !op->fast) && op->kind != decoded::K_SET) {
        return -1;
    }
    if (tracing || poll_word.load(std::memory_order_relaxed) != 0 || stack::top + 1 >= stack::limit ||
        !describes(r, node_buffer(block->data2)))
        return 0;
    if (quick_single(r, block->data2)) return 1;
    // Arithmetic on values other than numbers stays so, mostly.
    return call ? 0 : -1;
}

// Rounds after one that ran nothing need no more questions than whether a
// request is pending or a tracer wants the walker: nothing that ran
// nothing can have changed the block, its record or the function values
// its words read. A record is kept (`r`) only when its rounds end the block.
namespace {

// What a loop does before each of its rounds: nothing (loop, while), or
// set its word to its counter and count on (repeat). A counter's word is
// set in place: it has a value cell that needs no notice (see
// context::poke_slot), found again each round, as a round that ran
// something may have moved it.
struct NoCounter {
    [[gnu::always_inline]] void operator()() const {}
};
struct Counter {
    Cell* word;
    Cell* counter;
    [[gnu::always_inline]] void operator()() const {
        if (Cell* slot = context::poke_slot(word)) [[likely]] {
            replacing_value(slot);
            *slot = *counter;
        } else {
            context::set(word, counter);
        }
        counter->data2++;
    }
};

// Up to `count` rounds of a block whose record `b.r` is ready (see
// round_ready): answers how many ran.
template <class Before>
[[gnu::always_inline]] inline uint32_t ready_rounds(Rounds& b, uint32_t count, const Before& before) {
    decoded::Record* r = b.r;
    Run x{r, b.block.data2, b.fctx, b.fbase, r->extent};
    uint32_t n = uint32_t(r->tops.size());
    uint32_t done = 0;
    if (n == 1) {
        // A round of one whole expression (`[f 1]`): its step kept at hand,
        // and little else kept across it.
        const Op* op = r->ops.data() + r->tops[0];
        while (done < count && !tracing && poll_word.load(std::memory_order_relaxed) == 0) {
            before();
            Cell* base = stack::top = stack::arguments;
            done++;
            if (!quick_step(x, op)) [[unlikely]] {
                round_rest(b, r, false, 0, base);
                return done;
            }
            *stack::arguments = *base;
        }
    }
    while (done < count && !tracing && poll_word.load(std::memory_order_relaxed) == 0) {
        before();
        Cell* base = stack::top = stack::arguments;
        uint32_t k = quick_steps(x, base);
        done++;
        if (k != n) [[unlikely]] {
            round_rest(b, r, false, k, base);
            return done;
        }
        *stack::arguments = *base;
    }
    b.fctx = x.fctx;
    b.fbase = x.fbase;
    return done;
}

// decoded_rounds from a round whose record is not ready: that round first.
template <class Before>
[[gnu::noinline]] uint32_t first_rounds(Rounds& b, uint32_t count, const Before& before) {
    before();
    first_round(b, false);
    if (!b.r || count == 1) return 1;
    return 1 + ready_rounds(b, count - 1, before);
}

// decoded_rounds for a block whose record is ready.
template <class Before>
[[gnu::noinline]] uint32_t rounds_at_once(Rounds& b, uint32_t count, const Before& before) {
    stack::top = stack::arguments;
    return ready_rounds(b, count, before);
}

}  // namespace

namespace {

// Up to `count` rounds of a body of one whole expression whose step runs
// something (a call made with its frame, `[poke b 1 1]`), each run by
// single_run as single_block runs it, its record found and checked again as
// decoded_block_run checks it (what a round runs may have changed the body
// or freed its record), with no machine call between two rounds: answers
// how many ran. A round that cannot be taken so is the loop's next (none
// taken so: it runs as any block), and so is one whose step became one that
// may be quick (a function's call made without its frame last round).
template <class Before>
[[gnu::noinline]] uint32_t single_rounds(Rounds& b, uint32_t count, const Before& before) {
    const Cell* block = &b.block;
    uint32_t done = 0;
    while (done < count) {
        decoded::Record* r = decoded::find(block->data2);
        SeriesBuffer* buffer = node_buffer(block->data2);
        if (!r || !r->single || !r->decoded || r->pos != block->data1 || walker_traced() || !describes(r, buffer))
            [[unlikely]]
            break;
        // A call made without its frame last round is the quick rounds'.
        if (may_be_quick(r->ops.data())) [[unlikely]]
            break;
        before();
        stack::top = stack::arguments;
        done++;
        uint32_t end = (buffer->tail - buffer->offset) >> 4;
        uint32_t library = buffer->flags & series_flag::LIBRARY ? stack::FRAME_LIBRARY : 0;
        single_run<false, false>(r, block, false, end, NO_FUNCTION, nullptr, library);
        if (stack::thrown) [[unlikely]]
            return done;
    }
    if (done) return done;
    before();
    stack::top = stack::arguments;
    decoded_whole_block(block, false);
    return 1;
}

// A body not decoded yet, or whose first expression cannot be a quick step
// (a call made with its frame, for one), or that has none, runs as any
// block, with nothing of the above in its way; one of a single such
// expression round after round by single_rounds.
template <class Before>
[[gnu::always_inline]] inline uint32_t rounds_by(Rounds& b, uint32_t count, const Before& before) {
    if (round_ready(b)) return rounds_at_once(b, count, before);
    const decoded::Record* r = decoded::find(b.block.data2);
    stack::top = stack::arguments;
    if (!r || !r->decoded || r->tops.empty() || !may_be_quick(r->ops.data() + r->tops[0])) {
        if (r && r->single) return single_rounds(b, count, before);
        before();
        decoded_block_run(&b.block, false);
        return 1;
    }
    return first_rounds(b, count, before);
}

}  // namespace

uint32_t decoded_rounds(Rounds& b, uint32_t count) { return rounds_by(b, count, NoCounter{}); }

// A word that cannot be set in place (an object's field, which may be
// watched) is set as any word, which may run anything: one round at a
// time then, found anew.
uint32_t decoded_counted_rounds(Rounds& b, uint32_t count, Cell* word, Cell* counter) {
    if (!context::poke_slot(word)) [[unlikely]] {
        context::set_again(word, counter);
        counter->data2++;
        b.r = nullptr;
        stack::top = stack::arguments;
        decoded_block_run(&b.block, false);
        return 1;
    }
    return rounds_by(b, count, Counter{word, counter});
}

// The same for while's condition and body, both taken at once while their
// rounds run nothing and the condition is a true or false value.
WhileRound decoded_while_rounds(Rounds& cond, Rounds& body) {
    if (!round_ready(cond) || !round_ready(body)) return WHILE_WALK;
    decoded::Record* rc = cond.r;
    decoded::Record* rb = body.r;
    Run xc{rc, cond.block.data2, cond.fctx, cond.fbase, rc->extent};
    Run xb{rb, body.block.data2, body.fctx, body.fbase, rb->extent};
    uint32_t nc = uint32_t(rc->tops.size());
    uint32_t nb = uint32_t(rb->tops.size());
    WhileRound w = WHILE_WALK;
    for (;;) {
        if (tracing || poll_word.load(std::memory_order_relaxed) != 0) break;
        Cell* base = stack::top = stack::arguments;
        uint32_t k = quick_steps(xc, base);
        if (k != nc) [[unlikely]] {
            round_rest(cond, rc, false, k, base);
            w = WHILE_COND;
            break;
        }
        *stack::arguments = *base;
        // An unset condition is the native's to refuse.
        int t = type_of(base);
        if (t == TYPE_UNSET) [[unlikely]] {
            w = WHILE_COND;
            break;
        }
        if (t == TYPE_NONE || (t == TYPE_LOGIC && base->data1 != 1)) {
            w = WHILE_FALSE;
            break;
        }
        base = stack::top = stack::arguments;
        k = quick_steps(xb, base);
        if (k != nb) [[unlikely]] {
            round_rest(body, rb, false, k, base);
            w = WHILE_BODY;
            break;
        }
    }
    cond.fctx = xc.fctx;
    cond.fbase = xc.fbase;
    body.fctx = xb.fctx;
    body.fbase = xb.fbase;
    return w;
}

}  // namespace vyx::interp
