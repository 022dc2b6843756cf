// The walker: evaluates a block's expressions one at a time from the code
// as it stands, with its quick shortcuts for expressions that run nothing.
#include "evaluator/interpreter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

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
#include "evaluator/decoded.h"
#include "evaluator/helpers.h"
#include "evaluator/natives.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/platform/pages.h"
#include "runtime/raise.h"
#include "evaluator/interp_walk.h"

namespace vyx::interp {

Running* running = nullptr;

bool trace_requested = false;
bool tracing = false;

// The lowest machine stack address evaluation may reach (the stack grows
// down): a margin above the end of the stack the runtime came up on. Deep
// recursion must end in a catchable error, never in a crash.
intptr_t stack_floor = 0;

// A word found by its symbol (its index still -1, as the lexer leaves words
// of the global context) keeps the index in the code block's own cell, so the
// next evaluation reads its value directly. Nothing here allocates.
void remember_index(Node code, uint32_t pos, const Cell* word, int32_t index) {
    if (index < 0 || pos >= code_size(code)) return;
    Cell* c = code_at(code, pos);
    if (int32_t(c->data3) == -1 && c->data1 == word->data1 && c->data2 == word->data2) c->data3 = uint32_t(index);
}

// The index of a value cell found for a word in a context whose values are a
// series (not the stack), or -1.
int32_t index_of_slot(const Cell* word, const Cell* slot) {
    Node ctx = word->data1;
    if (!ctx || !slot) return -1;
    const Cell* cc = node_buffer(ctx)->read_cells();
    if (cc->header & context::FLAG_STACK) return -1;
    SeriesBuffer* values = node_buffer(cc->data2);
    const Cell* head = values->read_cells();
    if (slot < head || slot >= values->read_cells_tail()) return -1;
    return int32_t(slot - head);
}

// A comparison (k from FAST_LT on) of a string! at `left` with the code cell
// at `pos` (`c = p`, `name < "m"`): when that is a string! or a word holding
// one, computed into `left` as the comparison natives compute it (nothing can
// fail or run); false, with nothing changed, for any other operand.
[[gnu::noinline]] bool text_comparison(Fast k, Cell* left, const View& cv, uint32_t pos) {
    Cell* c = cv.head + pos;
    const Cell* right = c;
    if (type_of(c) == TYPE_WORD) {
        right = peek_word(c);
        if (!right) return false;
        if (int32_t(c->data3) < 0) [[unlikely]] keep_index(c, right);
    }
    if (type_of(right) != TYPE_STRING) return false;
    bool test;
    if (k == FAST_EQ || k == FAST_NE) {
        test = string::equal_values(left, right, COMP_EQUAL) == (k == FAST_EQ);
    } else {
        int order = string::compare_values(left, right, COMP_LESSER, false);
        test = k == FAST_LT ? order < 0 : k == FAST_GT ? order > 0 : k == FAST_LE ? order <= 0 : order >= 0;
    }
    *left = Cell{TYPE_LOGIC, test ? 1u : 0u, 0, 0};
    return true;
}

namespace {

uint32_t call_expression(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name, bool no_infix);
uint32_t set_word_expression(Node code, uint32_t pos, uint32_t end, Cell partial, uint32_t stop);

// Evaluates the paren at `pos`, its value pushed (a copy of the cell runs:
// the paren may change the code holding it).
inline void push_paren(Node code, uint32_t pos) {
    Cell paren = *code_at(code, pos);
    whole_block(&paren, true);
}

// A paren at `pos`, its value pushed, and the operators after that value.
[[gnu::noinline]] uint32_t paren_expression(Node code, uint32_t pos, uint32_t end) {
    Cell* T = stack::top;
    push_paren(code, pos);
    if (stack::thrown || pos + 1 >= end) return pos + 1;
    return infix_tail(code, pos + 1, end, T);
}

// The call named by the word `c` at `pos`, whose value `v` is callable: the
// word keeps its value's index, and the callee and its name are copied (the
// call may move the code) before the call step takes them.
[[gnu::always_inline]] inline uint32_t call_named(Cell* c, const Cell* v, Node code, uint32_t pos, uint32_t end,
                                                  bool no_infix) {
    if (int32_t(c->data3) < 0) [[unlikely]] keep_index(c, v);
    Cell fn = *v;
    Cell name = *c;
    return call_expression(&fn, code, pos + 1, end, &name, no_infix);
}

// The expression at `pos`, with the operators after its value unless
// `no_infix` (an operator's right operand, a set-word's value): a paren or a
// call named by a word is taken at once, anything else by the step.
inline uint32_t operand_expression(Node code, uint32_t pos, uint32_t end, bool no_infix) {
    View cv(code);
    if (tracing || pos >= cv.size) return eval_one_expression(code, pos, end, no_infix);
    Cell* c = cv.head + pos;
    if (type_of(c) == TYPE_PAREN) {
        if (!no_infix) return paren_expression(code, pos, end);
        push_paren(code, pos);
        return pos + 1;
    }
    // A call (`total + select m i`, `n: length? s`) goes straight to the call step.
    if (type_of(c) == TYPE_WORD) {
        const Cell* v = peek_word(c);
        if (v && is_callable(type_of(v))) return call_named(c, v, code, pos, end, no_infix);
    }
    return eval_one_expression(code, pos, end, no_infix);
}

// quick_set_word for an object's field (`n: n + 1` in a method), which is marked
// as set as well; 0 for any other word poke_slot has no slot for. Tried by
// set_word_expression, off the common path.
[[gnu::noinline]] uint32_t quick_set_field(const View& cv, uint32_t pos, uint32_t end, uint32_t* stop) {
    Cell* key;
    Cell* slot = context::object_slot(cv.head + pos, &key);
    return slot ? quick_set_at(slot, key, cv, pos, end, stop) : 0;
}

// A set-word's expression, by quick_set_word or else under its frame, going on
// from the operator quick_set_word stopped at, if any.
[[gnu::always_inline]] inline uint32_t set_expression(const View& cv, Node code, uint32_t pos, uint32_t end) {
    uint32_t stop = 0;
    uint32_t after = quick_set_word(cv, pos, end, &stop);
    return after ? after : set_word_expression(code, pos, end, *stack::top, stop);
}

// A block's expression taken without the step's dispatch: a quick value, a
// set-word, or a call named by a word (with the operators after its value).
// 0 when the step must take it. Not while tracing.
[[gnu::always_inline]] inline uint32_t quick_expression(Node code, uint32_t pos, uint32_t end) {
    View cv(code);
    if (pos >= cv.size) [[unlikely]] return 0;
    Cell* c = cv.head + pos;
    int t = type_of(c);
    if (t == TYPE_SET_WORD) return set_expression(cv, code, pos, end);
    uint32_t stop = 0;
    uint32_t after;
    if (t != TYPE_WORD) {
        if (t == TYPE_PAREN) return paren_expression(code, pos, end);
        after = quick_value(cv, pos, end, false, &stop);
        return after || !stop ? after : infix_tail(code, stop, end, stack::top - 1);
    }
    const Cell* v = peek_word(c);
    if (!v) return 0;
    int vt = type_of(v);
    if (is_callable(vt)) return call_named(c, v, code, pos, end, false);
    if (int32_t(c->data3) < 0) [[unlikely]] keep_index(c, v);
    if (vt == TYPE_UNSET || vt == TYPE_OP) return 0;
    after = quick_rest(cv, v, pos, end, false, &stop);
    return after || !stop ? after : infix_tail(code, stop, end, stack::top - 1);
}

}  // namespace

std::atomic<uint32_t> poll_word{0};
uint32_t library_frames = 0;

void init() {
    decoded::init();
    running = nullptr;
    stack::sym_body = words::frame_body.data2;
    stack::sym_anon = words::frame_anon.data2;
    trace_requested = tracing = false;
    lean_blocked = 0;
    collector::add_gc_root_callback([] {
        for (Running* r = running; r; r = r->outer) collector::mark_cell(&r->block);
    });
    char here;
    intptr_t stack_base = reinterpret_cast<intptr_t>(&here);
    // The room left below this point on this stack (the process entry runs
    // the runtime on a large one of its own), less a margin for raising and
    // reporting the error itself.
    intptr_t room = 8 << 20;
    pthread_attr_t attr;
    if (const void* low = platform::own_stack_low()) {
        room = stack_base - reinterpret_cast<intptr_t>(low);
    } else if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0 && low) room = stack_base - reinterpret_cast<intptr_t>(low);
        pthread_attr_destroy(&attr);
    } else {
        rlimit rl{};
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) room = intptr_t(rl.rlim_cur);
    }
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer no longer clears its marks on the stack when an
    // error is thrown from more than 64 MB down, and then reports those stale
    // marks as overflows: keep evaluation above that depth.
    if (room > (intptr_t(60) << 20)) room = intptr_t(60) << 20;
#endif
    intptr_t margin = room / 16 > (512 << 10) ? room / 16 : (512 << 10);
    stack_floor = stack_base - (room - margin);
}

void serve_poll(Cell* base) {
    uint32_t bits = poll_word.exchange(0, std::memory_order_relaxed);
    if (bits & POLL_HALT) {
        stack::top = base;
        stack::throw_value(word::load("halt-request"), word::load("console"), stack::EXIT_THROW);
    }
}

bool is_halt(const VyxError& e) {
    if (e.id.category != err::throw_throw.category || e.id.entry != err::throw_throw.entry) return false;
    if (type_of(&e.args[0]) != TYPE_WORD) return false;
    static const int32_t halt = symbol::resolve(symbol::make("halt-request"));
    return symbol::resolve(word::symbol_of(&e.args[0])) == halt;
}

void walk_whole_block(const Cell* block, bool keep) { whole_block_run(block, keep, WalkedOnly{}); }

void check_machine_stack() { stack_check(); }

const Cell* word_value(const Cell* word) {
    const Cell* v = peek_word(word);
    if (v) return v;
    Cell w = *word;
    return context::get(&w);
}

uint32_t eval_next_at(const Cell* series, uint32_t position, uint32_t end, bool push) {
    Node node = series->data2;
    // A value pushed needs no frame: the expression leaves it where the top
    // was. One that goes into the caller's result slot is taken under a frame.
    if (!push) stack::push_frame(&words::frame_body, eval_frame_bits());
    uint32_t outer_library = library_frames;
    library_frames = trace::is_library(node) ? stack::FRAME_LIBRARY : 0;
    uint32_t pos = tracing ? 0 : quick_expression(node, position, end);
    if (!pos) pos = eval_one_expression(node, position, end, false);
    library_frames = outer_library;
    if (stack::thrown) return pos;
    if (!push) stack::pop_frame_pass_result();
    return pos;
}

uint32_t do_next_in_series(const Cell* series) {
    Cell s = *series;
    uint32_t end = code_size(s.data2);
    if (s.data1 >= end) {
        stack::set_last(&UNSET);
        return s.data1;
    }
    return eval_next_at(&s, s.data1, end, false);
}

namespace {

// The step's less common values: set-paths, get- and lit-words, paths,
// callables and ops written as values, issues.
template <bool Traced>
[[gnu::noinline]] uint32_t eval_other(Node code, uint32_t pos, uint32_t end, Cell* value_in) {
    Cell value = *value_in;
    uint32_t start = pos;
    switch (type_of(&value)) {
    case TYPE_SET_PATH: {
        event<Traced>(trace::EV_PUSH, code, pos, nullptr, &value);
        pos++;
        if (pos >= end) raise_error(err::script_need_value, &value);
        stack::push_frame(&words::set_path, eval_frame_bits());
        pos = eval_one_expression(code, pos, end, false);
        if (stack::thrown) return pos;
        Cell v = *stack::arguments;
        event<Traced>(trace::EV_SET, code, start, &value, &v);
        walk_path(&value, code, pos, end, false, PATH_SET, &v);
        if (stack::thrown) return pos;
        stack::store_result_only(&v);
        stack::pop_frame_keep_result();
        break;
    }
    case TYPE_GET_WORD:
        event<Traced>(trace::EV_PUSH, code, pos, nullptr, stack::push(word_value(&value)));
        pos++;
        break;
    case TYPE_LIT_WORD:
        value.header = (value.header & ~TYPE_MASK) | TYPE_WORD;
        stack::push(&value);
        event<Traced>(trace::EV_PUSH, code, pos, nullptr, &value);
        pos++;
        break;
    case TYPE_PATH: case TYPE_GET_PATH:
        pos = walk_path(&value, code, pos + 1, end, true, type_of(&value) == TYPE_GET_PATH ? PATH_GET : PATH_GET_VALUE,
                        nullptr);
        if (stack::thrown) return pos;
        break;
    case TYPE_LIT_PATH:
        value.header = (value.header & ~TYPE_MASK) | TYPE_PATH;
        stack::push(&value);
        event<Traced>(trace::EV_PUSH, code, pos, nullptr, &value);
        pos++;
        break;
    case TYPE_OP:
        raise_error(err::script_no_op_arg, &value);
    case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE:
        pos = invoke_callable(&value, code, pos + 1, end, true, nullptr, 0, nullptr, false);
        if (stack::thrown) return pos;
        break;
    case TYPE_ISSUE: {
        int32_t s = symbol::resolve(int32_t(value.data2));
        View cv(code);
        if ((s == symbol::resolve(sym::system) || s == symbol::resolve(sym::system_global)) && pos + 1 < end &&
            pos + 1 < cv.size && type_of(cv.head + pos + 1) == TYPE_BLOCK)
            raise_error(err::internal_vyx_system);
        stack::push(&value);
        event<Traced>(trace::EV_PUSH, code, pos, nullptr, &value);
        pos++;
        break;
    }
    default: break;
    }
    return pos;
}

// The set-word at `pos` under its frame, its value taken by the untraced
// step; or, when quick_set_word computed it up to the operator at `stop`, from
// that value (`partial`) by the walker's operators from there.
[[gnu::noinline]] uint32_t set_word_expression(Node code, uint32_t pos, uint32_t end, Cell partial, uint32_t stop) {
    if (!stop && context::is_object_context(code_at(code, pos)->data1)) {
        uint32_t after = quick_set_field(View(code), pos, end, &stop);
        if (after) return after;
        if (stop) partial = *stack::top;
    }
    Cell w = *code_at(code, pos);
    return set_word<false>(code, pos, end, &w, [&](uint32_t at) {
        return stop ? infix_tail(code, stop, end, stack::push(&partial)) : operand_expression(code, at, end, false);
    });
}

// The operators after an expression's value (sitting at T): each takes the
// value so far as its left operand. Answers the position after the last.
template <bool Traced>
[[gnu::always_inline]] inline uint32_t infix_loop(Node code, uint32_t pos, uint32_t end, Cell* T, View cv) {
    while (pos < end && pos < cv.size) {
        const Cell* v = op_at(cv, pos);
        if (!v) break;
        Cell name = cv.head[pos];
        Cell fn = op::source_of(v);
        if (!Traced) {
            Fast k = fast_kind(v);
            if (k) {
                const Cell* right = pos + 1 < end && pos + 1 < cv.size ? number_operand(cv, pos + 1) : nullptr;
                if (right && fast_math(k, T, right)) {
                    pos += 2;
                    continue;
                }
                pos = infix_arithmetic(k, &fn, code, pos + 1, end, &name, T,
                                       [code, end](uint32_t at) { return operand_expression(code, at, end, true); });
                if (stack::thrown) return pos;
                cv = View(code);
                continue;
            }
        }
        event<Traced>(trace::EV_FETCH, code, pos, nullptr, &name);
        stack::top = T;
        if (Traced)
            pos = invoke_callable(&fn, code, pos + 1, end, true, nullptr, 0, &name, true);
        else
            pos = invoke_named(&fn, code, pos + 1, end, &name, true);
        if (stack::thrown) return pos;
        cv = View(code);
    }
    return pos;
}

}  // namespace

// The walker's operators after a value at T, from `pos`: for an expression
// taken up part way (a quick one stopped at an operator, a decoded one that
// left its decoded form, traced or not).
[[gnu::noinline]] uint32_t infix_tail(Node code, uint32_t pos, uint32_t end, Cell* T) {
    if (tracing) [[unlikely]]
        return infix_loop<true>(code, pos, end, T, View(code));
    return infix_loop<false>(code, pos, end, T, View(code));
}

namespace {

// A call named by a word of the code, and the operators after its value
// unless `no_infix`: the untraced step's common expression.
uint32_t call_expression(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name, bool no_infix) {
    Cell* T = stack::top;
    int t = type_of(fn);
    if (t == TYPE_NATIVE && fn->data1 >= natives::N_IF && fn->data1 <= natives::N_EITHER)
        pos = invoke_with(fn, name, false, [=] { return gather_conditional(fn, code, pos, end, name); });
    else if (t == TYPE_FUNCTION)
        pos = invoke_with<true>(fn, name, false, [=] { return gather_lean_call(fn, code, pos, end, name, true); });
    else if (t == TYPE_NATIVE && (fn->data1 == natives::N_RETURN || fn->data1 == natives::N_EXIT)) [[unlikely]]
        pos = call_exit(fn, code, pos, end, name);
    else if (t != TYPE_ROUTINE)
        pos = call_native(fn, code, pos, end, name);
    else
        pos = invoke_named(fn, code, pos, end, name, false);
    if (stack::thrown || no_infix) return pos;
    return infix_loop<false>(code, pos, end, T, View(code));
}

// How eval_expression takes an expression.
enum : uint32_t {
    NO_INFIX = 1,     // without the operators after its value
    BLOCK_LEVEL = 2,  // a whole expression of a block's evaluation, its value going where the last one is
};

template <bool Traced>
uint32_t eval_expression(Node code, uint32_t pos, uint32_t end, uint32_t how) {
    Cell* T = stack::top;
    View cv(code);
    if (pos >= cv.size) [[unlikely]] {
        // The block was shortened under us: nothing is left to evaluate. A
        // block's value stays its last expression's.
        if (how & BLOCK_LEVEL)
            stack::top = T + 1;
        else
            stack::push(&UNSET);
        return end;
    }
    Cell value = cv.head[pos];
    bool called = false;  // whether anything ran that may have moved the code
    if constexpr (Traced) {
        trace::fire(trace::EV_FETCH, code, pos, nullptr, &value);
        // A tracer that throws leaves the expression there: the stacks are
        // cut back to the catch already.
        if (stack::thrown) [[unlikely]]
            return pos + 1;
        cv = View(code);  // the tracer may have moved the code
    }
    switch (type_of(&value)) {
    case TYPE_WORD: {
        const Cell* v = peek_word(&value);
        if (v) {
            if (int32_t(value.data3) < 0) [[unlikely]] keep_index(cv.head + pos, v);
        } else {
            v = word_value(&value);
        }
        int vt = type_of(v);
        if (is_callable(vt)) {
            Cell fn = *v;
            if (!Traced) return call_expression(&fn, code, pos + 1, end, &value, how & NO_INFIX);
            pos = invoke_callable(&fn, code, pos + 1, end, true, nullptr, 0, &value, false);
            if (stack::thrown) return pos;
            called = true;
        } else if (vt == TYPE_UNSET) {
            raise_error(err::script_no_value, &value);
        } else if (vt == TYPE_OP) {
            raise_error(err::script_no_op_arg, &value);
        } else {
            event<Traced>(trace::EV_PUSH, code, pos, nullptr, stack::push(v));
            pos++;
        }
        break;
    }
    case TYPE_PAREN:
        // The paren's value stays pushed.
        eval_whole_block(&value, true);
        if (stack::thrown) return pos;
        called = true;
        pos++;
        break;
    case TYPE_SET_WORD: {
        // `x: 1`, `s: s + i`: a value computed without a call is set
        // without a frame (nothing can fail that a frame would name).
        if (!Traced) {
            pos = set_expression(cv, code, pos, end);
        } else {
            pos = set_word<Traced>(code, pos, end, &value,
                                   [&](uint32_t at) { return eval_one_expression(code, at, end, false); });
        }
        if (stack::thrown) return pos;
        called = true;
        break;
    }
    case TYPE_SET_PATH: case TYPE_GET_WORD: case TYPE_LIT_WORD: case TYPE_PATH: case TYPE_GET_PATH:
    case TYPE_LIT_PATH: case TYPE_OP: case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE:
    case TYPE_ISSUE:
        pos = eval_other<Traced>(code, pos, end, &value);
        if (stack::thrown) return pos;
        called = true;
        break;
    default:
        event<Traced>(trace::EV_PUSH, code, pos, nullptr, stack::push(&value));
        pos++;
        break;
    }
    if (!(how & NO_INFIX)) {
        // A tracer heard the value, and may have moved the code.
        if (called || Traced) cv = View(code);
        return infix_loop<Traced>(code, pos, end, T, cv);
    }
    return pos;
}


}  // namespace

uint32_t eval_one_expression(Node code, uint32_t pos, uint32_t end, bool no_infix) {
    uint32_t how = no_infix ? uint32_t(NO_INFIX) : 0u;
    return tracing ? eval_expression<true>(code, pos, end, how) : eval_expression<false>(code, pos, end, how);
}

uint32_t eval_block_expression(Node code, uint32_t pos, uint32_t end) {
    if (tracing) [[unlikely]] return eval_expression<true>(code, pos, end, BLOCK_LEVEL);
    uint32_t after = quick_expression(code, pos, end);
    return after ? after : eval_expression<false>(code, pos, end, BLOCK_LEVEL);
}

}  // namespace vyx::interp
