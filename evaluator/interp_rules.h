// The rules both tiers of the interpreter apply, the walker and the decoded
// runner alike: infix arithmetic on numbers with its overflow rule, a
// function body's entry and exit, a set-word's setting. Written once, inline,
// so that neither tier pays a call for them.
#pragma once
#include <cstdint>

#include "datatypes/float.h"
#include "datatypes/string.h"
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
            else left->data2 = uint32_t(r);
            return true;
        case FAST_SUB:
            if (__builtin_sub_overflow(a, b, &r)) float_::make_at(left, double(a) - double(b));
            else left->data2 = uint32_t(r);
            return true;
        case FAST_MUL:
            if (__builtin_mul_overflow(a, b, &r)) float_::make_at(left, double(a) * double(b));
            else left->data2 = uint32_t(r);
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
    if (k > FAST_MUL || !is_plain_number(left) || !is_plain_number(right)) return false;
    auto number = [](const Cell* c) {
        return type_of(c) == TYPE_INTEGER ? double(int32_t(c->data2)) : cell_float(c);
    };
    double a = number(left), b = number(right);
    float_::make_at(left, k == FAST_ADD ? a + b : k == FAST_SUB ? a - b : a * b);
    return true;
}

[[gnu::noinline]] bool text_comparison(Fast k, Cell* left, const View& cv, uint32_t pos);

// An infix operator made from add, subtract, multiply or a comparison whose
// right operand needs evaluating (`(fib n - 1) + (fib n - 2)`): the operand
// is evaluated under the operator's frame, as a call would, and two numbers
// are then computed in place; anything else goes to the operator's entry.
// The left operand sits at `left`; answers the position after the operand.
template <class Right>
uint32_t infix_arithmetic(Fast k, const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name,
                          Cell* left, Right right) {
    // Two strings compared need no frame.
    if (k >= FAST_LT && type_of(left) == TYPE_STRING) {
        View cv(code);
        if (pos < end && pos < cv.size && text_comparison(k, left, cv, pos)) return pos + 1;
    }
    stack::top = left;
    stack::push_frame(name, eval_frame_bits());
    stack::top = left + 1;
    // The left operand is checked before the right one is evaluated.
    if (!is_plain_number(left) && !typeset::has(&arg_frame(fn)->slots[0].types, type_of(left)))
        expect_arg(name, fn, 0, left);
    View cv(code);
    if (pos >= end || pos >= cv.size) {
        Cell w = argument_word(fn, 1);
        raise_error(err::script_no_arg, name, &w);
    }
    pos = right(pos);
    if (stack::thrown) return pos;
    if (!fast_math(k, left, left + 1)) {
        Node desc = arg_frame_node(fn);
        for (int a = 0; a < 2; a++)
            if (!typeset::has(&arg_frame_at(desc)->slots[a].types, type_of(left + a)))
                expect_arg(name, fn, a, left + a);
        call_plain_entry(fn);
    }
    stack::pop_frame_keep_result();
    return pos;
}

// The start of a function body's run: the call's values become its
// context's; answers the values they replace.
[[gnu::always_inline]] inline uint32_t begin_body(Node ctx) {
    uint32_t old = stack::context_values_ref(ctx);
    stack::set_context_values_ref(ctx, stack::values_ref_of(stack::arguments));
    stack::current_frame()->header |= stack::FRAME_BODY;
    return old;
}

// A return or exit aimed at the call whose body just ran ends there.
[[gnu::always_inline]] inline void take_own_exit() {
    uint32_t code = stack::thrown;
    if (code == stack::EXIT_RETURN || code == stack::EXIT_EXIT) stack::thrown = stack::EXIT_NONE;
}

// The end of a function body's run: the context's values back, and a return
// or exit aimed at this call taken.
inline void end_body(Node ctx, uint32_t old) {
    stack::set_context_values_ref(ctx, old);
    take_own_exit();
    if (!stack::thrown) stack::current_frame()->header &= ~stack::FRAME_BODY;
}

// A function's body run as the common call runs it: nothing traces, the body
// is a block, and it runs with the call's values as its context's. False
// when invoke_function_value must take the call.
[[gnu::always_inline]] inline bool run_plain_body(const Cell* fn) {
    if (tracing || (fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE))) [[unlikely]]
        return false;
    Cell body = node_buffer(fn->data3)->read_cells()[function::MORE_BODY];
    if (type_of(&body) != TYPE_BLOCK) [[unlikely]]
        return false;
    begin_body(fn->data1);
    whole_block(&body, false);
    // Every caller pops the function's frame next, which gives its context
    // the values back (a throw past it has cut the frame already): only a
    // return or exit aimed at this call is left to take.
    take_own_exit();
    return true;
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
