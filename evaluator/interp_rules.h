// The rules both tiers of the interpreter apply, the walker and the decoded
// runner alike, written once: infix arithmetic on numbers with its overflow
// rule (fast_math, operator_call), an argument's type check
// (check_argument), a set into a value cell (set_in_slot, set_word), a
// call's frame pushed and popped with its value moved (push_call_frame,
// end_call, take_callee_place), a function body's entry and exit
// (run_plain_body, enter_body, take_own_exit, pop_function_call), and the
// branch a conditional takes (branch_for, choose_branch_of,
// run_in_result_slot). Where a tier needs a variant, it is a parameter: a
// lambda that runs the tier's own way (a body, a branch, an operand), or a
// value such as Values. All inline, so that neither tier pays a call for them.
#pragma once
#include <cstdint>

#include "datatypes/float.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "evaluator/interp_internal.h"

namespace vyx::interp {

// Infix arithmetic and comparisons on numbers that need no evaluation -----
//
// `i + 1`, `n < 2`, `s + i`: when the operator word still holds the op made
// from add, subtract, multiply or a comparison, and both operands are numbers
// as they stand (the left one already evaluated, the right one a literal or a
// word holding a number), the result is computed here with no call. It is the
// result the call would give: integer arithmetic that does not fit gives the
// float, a float operand makes float arithmetic, and comparisons are taken
// only between integers. Anything else takes the general road.

enum Fast { FAST_NONE, FAST_ADD, FAST_SUB, FAST_MUL, FAST_LT, FAST_GT, FAST_LE, FAST_GE, FAST_EQ, FAST_NE };

inline Fast fast_kind(const Cell* op) {
    int source = op::source_type(op);
    if (source == TYPE_ACTION) {
        switch (op->data1) {
        case A_ADD: return FAST_ADD;
        case A_SUBTRACT: return FAST_SUB;
        case A_MULTIPLY: return FAST_MUL;
        default: return FAST_NONE;
        }
    }
    if (source != TYPE_NATIVE) return FAST_NONE;
    switch (op->data1) {
    case natives::N_LESSER: return FAST_LT;
    case natives::N_GREATER: return FAST_GT;
    case natives::N_LESSER_OR_EQUAL: return FAST_LE;
    case natives::N_GREATER_OR_EQUAL: return FAST_GE;
    case natives::N_EQUAL: return FAST_EQ;
    case natives::N_NOT_EQUAL: return FAST_NE;
    default: return FAST_NONE;
    }
}

[[gnu::always_inline]] inline bool is_plain_number(const Cell* c) {
    int t = type_of(c);
    return t == TYPE_INTEGER || t == TYPE_FLOAT;
}

// fast_math when an operand is not an integer: add, subtract or multiply
// of two numbers, one of them a float, computed as floats; false otherwise.
// Kept out of line, whole, so that the integer steps stay short.
[[gnu::noinline]] inline bool float_math(Fast k, Cell* left, const Cell* right) {
    if (k > FAST_MUL || !is_plain_number(left) || !is_plain_number(right)) return false;
    auto number = [](const Cell* c) INLINE_LAMBDA {
        return type_of(c) == TYPE_INTEGER ? double(int32_t(c->data2)) : cell_float(c);
    };
    double a = number(left), b = number(right);
    float_::make_at(left, k == FAST_ADD ? a + b : k == FAST_SUB ? a - b : a * b);
    return true;
}

// Computes `left k right` into `left` (keeping its header flags, as the call
// would); false when the operands are not ones this handles.
[[gnu::always_inline]] inline bool fast_math(Fast k, Cell* left, const Cell* right) {
    bool ints = type_of(left) == TYPE_INTEGER && type_of(right) == TYPE_INTEGER;
    if (ints) {
        int32_t a = int32_t(left->data2), b = int32_t(right->data2), r;
        bool test;
        switch (k) {
        case FAST_ADD:
            if (__builtin_add_overflow(a, b, &r)) float_::make_at(left, double(a) + double(b));
            else set_data2_whole(left, uint32_t(r));
            return true;
        case FAST_SUB:
            if (__builtin_sub_overflow(a, b, &r)) float_::make_at(left, double(a) - double(b));
            else set_data2_whole(left, uint32_t(r));
            return true;
        case FAST_MUL:
            if (__builtin_mul_overflow(a, b, &r)) float_::make_at(left, double(a) * double(b));
            else set_data2_whole(left, uint32_t(r));
            return true;
        case FAST_LT: test = a < b; break;
        case FAST_GT: test = a > b; break;
        case FAST_LE: test = a <= b; break;
        case FAST_GE: test = a >= b; break;
        case FAST_EQ: test = a == b; break;
        case FAST_NE: test = a != b; break;
        default: return false;
        }
        *left = Cell{TYPE_LOGIC, test ? 1u : 0u, 0, 0};
        return true;
    }
    return float_math(k, left, right);
}

[[gnu::noinline]] bool text_comparison(Fast k, Cell* left, const View& cv, uint32_t pos);

// An argument's type check: the typeset of its spec admits its value's
// type, or the call fails naming the argument. The walker reads the typeset
// from the callee's argument frame; the decoded runner keeps it as a mask of
// type ids (see type_mask).
[[gnu::always_inline]] inline bool admits(const Cell& types, int t) { return typeset::has(&types, t); }
[[gnu::always_inline]] inline bool admits(uint64_t mask, int t) { return mask >> t & 1; }
template <class Types>
[[gnu::always_inline]] inline void check_argument(const Types& types, const Cell* name, const Cell* callable, int k,
                                                  const Cell* value) {
    if (!admits(types, type_of(value))) [[unlikely]]
        expect_arg(name, callable, k, value);
}

// A set-word's value put in the value cell it sets in place (one that no
// frame needs naming: see context::poke_slot); `key` (or null), an object's
// key word, then marked as set.
[[gnu::always_inline]] inline void set_in_slot(Cell* slot, Cell* key, const Cell* value) {
    replacing_value(slot);
    *slot = *value;
    if (key) context::mark_set(key);
}

// An infix operator made from add, subtract, multiply or a comparison (`k`)
// whose right operand needs evaluating (`(fib n - 1) + (fib n - 2)`): the
// left operand (at `left`) is checked, then the right one is evaluated by
// `right` under the operator's frame (named `name`), as a call would, and
// two numbers are computed in place by fast_math; anything else goes to the
// entry of the operator's callee (what `callee` answers, asked only then).
// Answers what `right` answers: the position after the operand.
template <class Callee, class Right>
[[gnu::always_inline]] inline uint32_t operator_call(Fast k, Callee callee, const Cell* name, Cell* left,
                                                     Right right) {
    stack::top = left;
    stack::push_frame(name, eval_frame_bits());
    stack::top = left + 1;
    // The left operand is checked before the right one is evaluated.
    if (!is_plain_number(left)) [[unlikely]] {
        Cell fn = callee();
        check_argument(arg_frame(&fn)->slots[0].types, name, &fn, 0, left);
    }
    uint32_t pos = right();
    if (stack::thrown) return pos;
    if (!fast_math(k, left, left + 1)) [[unlikely]] {
        Cell fn = callee();
        Node desc = arg_frame_node(&fn);
        for (int a = 0; a < 2; a++) check_argument(arg_frame_at(desc)->slots[a].types, name, &fn, a, left + a);
        call_plain_entry(&fn);
    }
    stack::pop_frame_keep_result();
    return pos;
}

// The walker's operator_call, its right operand the expression at `pos`
// taken by `right`: two strings compared need no frame.
template <class Right>
uint32_t infix_arithmetic(Fast k, const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name,
                          Cell* left, Right right) {
    if (k >= FAST_LT && type_of(left) == TYPE_STRING) {
        View cv(code);
        if (pos < end && pos < cv.size && text_comparison(k, left, cv, pos)) return pos + 1;
    }
    return operator_call(k, [fn]() INLINE_LAMBDA { return *fn; }, name, left, [&]() INLINE_LAMBDA {
        View cv(code);
        if (pos >= end || pos >= cv.size) no_argument(name, fn, 1);
        return right(pos);
    });
}

// Calls and bodies -----------------------------------------------------------
//
// A call pushes its callee (which stays reachable while it runs), then its
// frame; its arguments are gathered into the frame, a native's or an
// action's entry runs on them, a function's body or a routine's code runs
// after; the frame is popped and the call's value takes the callee's place.
// A function's frame names its context, whose values are the call's cells
// while its body runs and are given back when the frame is popped.
//
// Where a running function's context has its values is told to the
// context's readers one of two ways (the variant both tiers pass): the
// walker's readers find them among the known values (see know_values); the
// decoded runner's steps read the words of the function they run in the call
// itself, so it only has the context's other readers learn them again.
enum Values : bool { VALUES_FORGOTTEN = false, VALUES_KNOWN = true };

// The frame of a call named by the word `symbol` in `word_context`: a
// function's names its context.
[[gnu::always_inline]] inline void push_call_frame(const Cell* fn, bool is_fn, uint32_t symbol,
                                                   uint32_t word_context) {
    // Frames pushed while library code runs are marked as such.
    uint32_t bits = eval_frame_bits();
    if (is_fn)
        stack::push_function_frame(symbol, word_context, fn->data1, bits & ~stack::KIND_MASK);
    else
        stack::push_frame(symbol, word_context, bits);
}

// A context's values made the running call's (`ref`, or none: 0), told as
// `values` says.
[[gnu::always_inline]] inline void point_values(Node ctx, uint32_t ref, Values values) {
    if (values)
        stack::set_context_values_ref(ctx, ref);
    else {
        node_buffer(ctx)->record_cells()->data2 = ref;
        forget_values(ctx);
    }
}

// A function's frame popped: its context's values given back, told as
// `values` says; the frame's result kept as the call's value (`keep`) or
// passed into the caller's result slot.
[[gnu::always_inline]] inline void pop_function_call(Values values, bool keep) {
    if (values) {
        if (keep)
            stack::pop_function_frame();
        else
            stack::pop_function_frame_pass_result();
        return;
    }
    const stack::Frame* f = stack::current_frame();
    point_values(f->function_context, f->saved_values, values);
    if (keep)
        stack::pop_frame_keep_result();
    else
        stack::pop_frame_pass_result();
}

// A lean call's arguments are in its frame, each checked: a function's
// frame gets the cells after them (its refinements off and its locals),
// which `push_rest` pushes (see push_unnamed); a native's or an action's
// entry runs on them. `pos` is where the arguments end in `code`.
template <class PushRest>
[[gnu::always_inline]] inline void arguments_in(const Cell* fn, bool is_fn, Node code, uint32_t pos,
                                                const Cell* name, PushRest push_rest) {
    if (is_fn) push_rest();
    traced_call(code, pos, fn, name);
    if (!is_fn) call_plain_entry(fn);
}

// The end of a call whose arguments are in its frame (a native's or an
// action's entry has run on them): a function's body run by `body`, a
// routine's code run, then the frame popped (see pop_function_call). False
// when an exit is pending: the frames are cut back already.
template <class Body>
[[gnu::always_inline]] inline bool end_call(const Cell* fn, int t, Values values, bool keep, Body body) {
    if (t == TYPE_FUNCTION) {
        body();
        if (stack::thrown) return false;
        pop_function_call(values, keep);
        return true;
    }
    if (t == TYPE_ROUTINE) {
        invoke_routine_value(fn);
        if (stack::thrown) return false;
    }
    if (keep)
        stack::pop_frame_keep_result();
    else
        stack::pop_frame_pass_result();
    return true;
}

// The call's value takes the place of its callee, pushed under its frame.
[[gnu::always_inline]] inline void take_callee_place() {
    stack::top[-2] = stack::top[-1];
    stack::top--;
}

// The call sequence every call strings the rules above into, written once
// for the walker's calls, the decoded runner's steps and the calls made from
// C++: the machine stack checked; the callee pushed, where it stays
// reachable while it runs (an infix call's left operand holds that place,
// the callee then a copy the caller holds); `open` run on it (a tracer's
// event; a call made without a frame is made there, and answers true: the
// sequence then answers `done`); the frame pushed; the arguments gathered by
// `gather` (the tier's own gatherer: it answers the position after them and
// calls a native's or an action's entry); the call ended by end_call, a
// function's body run by `body`; the value moved to the callee's place. A
// pending exit answers at once. `t` is the callee's type as end_call takes
// it; `symbol` and `word_context` name the call (see push_call_frame).
// Without `checked`, the machine stack is left to what the call runs (a
// decoded conditional's branch, whose steps check it where they call).
template <bool checked = true, class Open, class Gather, class Body>
[[gnu::always_inline]] inline uint32_t call_sequence(const Cell* fn, int t, uint32_t symbol, uint32_t word_context,
                                                     bool infix, Values values, bool keep, Open open, uint32_t done,
                                                     Gather gather, Body body) {
    if (checked) stack_check();
    const Cell* callee = infix ? fn : stack::push(fn);
    if (open(callee)) return done;
    push_call_frame(callee, t == TYPE_FUNCTION, symbol, word_context);
    if (infix) stack::top++;
    uint32_t pos = gather(callee);
    if (stack::thrown) return pos;
    if (!end_call(callee, t, values, keep, [&]() INLINE_LAMBDA { body(callee); })) return pos;
    if (!infix) take_callee_place();
    return pos;
}

// An `open` for call_sequence that does nothing.
[[gnu::always_inline]] inline bool no_opening(const Cell*) { return false; }

// Whether the code `code` runs as the body of the function called with
// the frame `f` (its arguments at `args`), with no frame between them that
// could catch an exit: the frame is a function's, running its body, its
// callee sits under its arguments, and the body is that code. A return or
// exit there (one ending the body) needs no unwinding: its value is the
// body's last, as falling off the body's end leaves it.
[[gnu::always_inline]] inline bool runs_as_body(const stack::Frame* f, const Cell* args, Node code) {
    if (f < stack::frame_bottom || args <= stack::bottom) return false;
    const Cell* fn = args - 1;
    if (f->kind() != stack::FRAME_FUNCTION || !f->body() || type_of(fn) != TYPE_FUNCTION ||
        fn->data1 != f->function_context)
        return false;
    return node_buffer(fn->data3)->read_cells()[function::MORE_BODY].data2 == code;
}

// The start of a function body's run: the call's values become its
// context's (told as `values` says), and the frame is marked as running a
// body; answers the values they replace.
[[gnu::always_inline]] inline uint32_t enter_body(Node ctx, Values values) {
    uint32_t old = stack::context_values_ref(ctx);
    point_values(ctx, stack::values_ref_of(stack::arguments), values);
    stack::current_frame()->header |= stack::FRAME_BODY;
    return old;
}

// A return or exit aimed at the call whose body just ran ends there.
[[gnu::always_inline]] inline void take_own_exit() {
    uint32_t code = stack::thrown;
    if (code == stack::EXIT_RETURN || code == stack::EXIT_EXIT) stack::thrown = stack::EXIT_NONE;
}

// The end of a function body's run whose frame stays (see
// eval_function_body): the context's values back, and a return or exit
// aimed at this call taken.
inline void leave_body(Node ctx, uint32_t old) {
    stack::set_context_values_ref(ctx, old);
    take_own_exit();
    if (!stack::thrown) stack::current_frame()->header &= ~stack::FRAME_BODY;
}

// A function's body (`body`, the function's or a copy of it) run as the
// common call runs it: nothing traces, no compiled body takes the call
// (evaluator/compiled.h), the body is a block, and it runs
// with the call's values as its context's, `run` running the block. False
// when invoke_function_value must take the call. Every caller pops the
// function's frame next, which gives its context the values back (a throw
// past it has cut the frame already): only a return or exit aimed at this
// call is left to take.
template <class RunBlock>
[[gnu::always_inline]] inline bool run_plain_body(const Cell* fn, const Cell* body, Values values, RunBlock run) {
    if (tracing || (fn->header & function::FLAGS_OWN_ROAD)) [[unlikely]]
        return false;
    Cell block = *body;
    if (type_of(&block) != TYPE_BLOCK) [[unlikely]]
        return false;
    enter_body(fn->data1, values);
    run(&block);
    take_own_exit();
    return true;
}

// A traced body's epilog, raised with a return or exit the body left
// pending held back while the tracer runs (the tracer's own throw wins).
inline void fire_epilog(const Cell* fn) {
    uint32_t pending = stack::thrown;
    stack::thrown = stack::EXIT_NONE;
    trace::fire(trace::EV_EPILOG, 0, 0, fn, nullptr);
    if (!stack::thrown) stack::thrown = pending;
}

// A function's body run with its prolog and epilog raised, as a traced
// call runs it: the call's values made its context's (told as `values`
// says), `run` running the block (`body`). A trace attribute switches
// tracing for the body alone.
template <class RunBlock>
[[gnu::always_inline]] inline void observed_body(const Cell* fn, const Cell* body, Values values, RunBlock run) {
    Node ctx = fn->data1;
    uint32_t old = enter_body(ctx, values);
    bool saved_tracing = tracing;
    if (fn->header & function::FLAG_TRACE) tracing = trace_requested;
    if (fn->header & function::FLAG_NO_TRACE) tracing = false;
    bool observed = tracing && !trace::is_library(body->data2);
    if (observed) {
        trace::fire(trace::EV_PROLOG, 0, 0, fn, nullptr);
        if (stack::thrown) {
            // The tracer left: the body never ran.
            tracing = saved_tracing;
            stack::set_context_values_ref(ctx, old);
            return;
        }
    }
    run(body);
    if (observed) fire_epilog(fn);
    // Only a body's attribute is undone here: a body that switched tracing
    // itself (`trace false`) leaves it switched for its caller.
    if (fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE)) tracing = saved_tracing;
    leave_body(ctx, old);
}

// observed_body's run for a listener that took the body's own call and its
// prolog as one delivery (trace::deliver_pair): the epilog and the return
// go to it as one too, or one by one when it leaves that pair.
template <class RunBlock>
[[gnu::noinline]] void paired_body(const Cell* fn, const Cell* body, Values values, RunBlock run) {
    Node ctx = fn->data1;
    uint32_t old = enter_body(ctx, values);
    run(body);
    if (!stack::thrown && trace::deliver_pair && trace::deliver_pair(false, fn)) {
        leave_body(ctx, old);
        return;
    }
    fire_epilog(fn);
    leave_body(ctx, old);
    if (!stack::thrown) trace::fire(trace::EV_RETURN, 0, 0, fn, stack::arguments);
}

// A function's Vyx body (`body`, a block) run as its own call: an
// interpreted body is a call of its own to the tracer (none and the
// function); a library body, as compiled code, is not.
template <class RunBlock>
[[gnu::always_inline]] inline void announced_body(const Cell* fn, const Cell* body, Values values, RunBlock run) {
    bool announced = tracing && !trace::is_library(body->data2);
    if (announced && trace::deliver_pair && !(fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE)) &&
        trace::deliver_pair(true, fn)) [[unlikely]]
        return paired_body(fn, body, values, run);
    if (announced) trace::fire(trace::EV_CALL, 0, 0, fn, nullptr);
    observed_body(fn, body, values, run);
    if (announced && !stack::thrown) trace::fire(trace::EV_RETURN, 0, 0, fn, stack::arguments);
}

// The walker's plain body: the function's own.
[[gnu::always_inline]] inline bool run_plain_body(const Cell* fn) {
    const Cell* body = node_buffer(fn->data3)->read_cells() + function::MORE_BODY;
    return run_plain_body(fn, body, VALUES_KNOWN, [](const Cell* block) INLINE_LAMBDA { whole_block(block, false); });
}

// Conditionals ----------------------------------------------------------------

// The branch if, unless or either (`which`, the native's number) takes on a
// condition's truth: 0 its first block, 1 either's second, -1 none.
[[gnu::always_inline]] inline int branch_for(uint32_t which, bool truth) {
    if (which == natives::N_EITHER) return truth ? 0 : 1;
    return truth == (which == natives::N_IF) ? 0 : -1;
}

// What a conditional does with its condition `cond` (the first cell of its
// frame): the branch it takes (see branch_for) run by `run` (see
// run_in_result_slot), or none as its value. Either refuses unset!.
template <class RunBranch>
[[gnu::always_inline]] inline void choose_branch_of(uint32_t which, const Cell* cond, RunBranch run) {
    if (which == natives::N_EITHER && type_of(cond) == TYPE_UNSET) raise_error(err::script_no_return);
    int b = branch_for(which, logic::truth(cond));
    if (b < 0)
        stack::store_result_only(&NONE);
    else
        run(b);
}

// A branch `block` run in the current call's result slot by `run`: the
// block waits there while it runs (the caller's cells above it are dropped,
// and the code may remove it from where it came from).
template <class RunBlock>
[[gnu::always_inline]] inline void run_in_result_slot(Cell block, RunBlock run) {
    *stack::arguments = block;
    stack::keep_result_only();
    run(&block);
    if (!stack::thrown) stack::keep_result_only();
}

// A set-word whose value needs a call or more: evaluated under a frame that
// names the word, so an error in the value says where it was going.
template <bool Traced, class Value>
[[gnu::always_inline]] inline uint32_t set_word(Node code, uint32_t pos, uint32_t end, const Cell* word,
                                                Value evaluate) {
    Cell value = *word;
    uint32_t at = pos;
    stack::push_frame(&value, eval_frame_bits());
    stack::push(&value);
    event<Traced>(trace::EV_PUSH, code, pos, nullptr, &value);
    pos++;
    if (pos >= end) raise_error(err::script_need_value, &value);
    pos = evaluate(pos);
    if (stack::thrown) return pos;
    Cell* v = stack::arguments + 1;
    event<Traced>(trace::EV_SET, code, at, &value, v);
    if (type_of(v) == TYPE_UNSET) raise_error(err::script_need_value, &value);
    if (!context::poke(stack::arguments, v)) {
        context::set(stack::arguments, v);
        if (int32_t(value.data3) < 0) remember_index(code, at, &value, int32_t(stack::arguments->data3));
    }
    *stack::arguments = *v;
    stack::pop_frame_keep_result();
    return pos;
}

}  // namespace vyx::interp
