// The walker's shortcuts that argument gathering and the decoded runner
// take as well: expressions that run nothing (numbers and their arithmetic,
// values, words holding them, set-words of them), the lean gathering of a
// call's arguments, a call's frame, and the branches of if, unless and either.
#pragma once
#include <cstdint>
#include <type_traits>

#include "datatypes/typeset.h"
#include "evaluator/interp_rules.h"

namespace vyx::interp {

// The number a code cell stands for without evaluation: a literal, or a word
// holding one. Null otherwise.
inline const Cell* number_operand(const View& cv, uint32_t pos) {
    Cell* c = cv.head + pos;
    if (is_plain_number(c)) return c;
    if (type_of(c) != TYPE_WORD) return nullptr;
    const Cell* v = peek_word(c);
    if (!v || !is_plain_number(v)) return nullptr;
    if (int32_t(c->data3) < 0) [[unlikely]] keep_index(c, v);
    return v;
}

// The op value of an operator word at `pos`, or null.
[[gnu::always_inline]] inline const Cell* op_at(const View& cv, uint32_t pos) {
    Cell* next = cv.head + pos;
    if (type_of(next) != TYPE_WORD) return nullptr;
    const Cell* v = peek_word(next);
    if (!v || type_of(v) != TYPE_OP) return nullptr;
    if (int32_t(next->data3) < 0) [[unlikely]] keep_index(next, v);
    return v;
}

[[gnu::always_inline]] inline uint32_t fast_operators(const View& cv, uint32_t pos, uint32_t end, Cell* out,
                                                      const Cell* op, uint32_t* stop = nullptr);

// A whole expression of numbers and the operators above (`1`, `s + i`,
// `i + 1 * 2`): its value goes to `out` and the answer is the position after
// it; 0 when the expression is anything else (nothing has been changed then,
// but for `out` and, past a first number, `stop`: see fast_operators).
[[gnu::always_inline]] inline uint32_t fast_expression(const View& cv, uint32_t pos, uint32_t end, Cell* out,
                                                       uint32_t* stop = nullptr) {
    uint32_t limit = end < cv.size ? end : cv.size;
    if (pos >= limit) return 0;
    const Cell* first = number_operand(cv, pos);
    if (!first) return 0;
    *out = *first;
    pos++;
    const Cell* op = pos < limit ? op_at(cv, pos) : nullptr;
    return op ? fast_operators(cv, pos, end, out, op, stop) : pos;
}

// The operators after a number, the first at `pos` (its op value `op`),
// while fast_math computes them on the value at `out`: answers the position
// after the last, or 0 when one is anything else. Only `out` has changed
// then: it holds the value of the expression up to that operator, whose
// position goes to `stop`, so the walker's operator loop can go on from there.
[[gnu::always_inline]] inline uint32_t fast_operators(const View& cv, uint32_t pos, uint32_t end, Cell* out,
                                                      const Cell* op, uint32_t* stop) {
    uint32_t limit = end < cv.size ? end : cv.size;
    for (;;) {
        Fast k = fast_kind(op);
        const Cell* right = k && pos + 1 < limit ? number_operand(cv, pos + 1) : nullptr;
        if (!right || !fast_math(k, out, right)) {
            if (stop) *stop = pos;
            return 0;
        }
        pos += 2;
        if (pos >= limit || !(op = op_at(cv, pos))) return pos;
    }
}

// A set-word of arithmetic that fast_expression computes: computed without a
// call, the value is set without a frame (nothing can fail that a frame
// would name). Answers the position after it, or 0: nothing has changed
// then, but for the cell at the stack's top and `stop` (see fast_operators).
// The value of the set-word at `pos` computed by fast_expression into `slot`;
// `key` (or null), an object's key word, then marked as set.
[[gnu::always_inline]] inline uint32_t quick_set_at(Cell* slot, Cell* key, const View& cv, uint32_t pos,
                                                    uint32_t end, uint32_t* stop) {
    uint32_t after = fast_expression(cv, pos + 1, end, stack::top, stop);
    if (after) set_in_slot(slot, key, stack::push_slot());
    return after;
}

[[gnu::always_inline]] inline uint32_t quick_set_word(const View& cv, uint32_t pos, uint32_t end,
                                                 uint32_t* stop = nullptr) {
    // Computing the value allocates nothing: the slot stays where it is.
    Cell* slot = context::poke_slot(cv.head + pos);
    return slot ? quick_set_at(slot, nullptr, cv, pos, end, stop) : 0;
}

// The rest of a quick expression whose first value `v` (the cell at `pos`,
// or the value of the word there) runs nothing: pushed as it stands when no
// operator follows, else number arithmetic that fast_operators computes.
// With `stop`, an operator fast_operators stops at (or the first operator,
// after a value that is not a number) leaves the value so far pushed and
// its position there.
[[gnu::always_inline]] inline uint32_t quick_rest(const View& cv, const Cell* v, uint32_t pos, uint32_t end,
                                                  bool no_infix, uint32_t* stop = nullptr) {
    uint32_t next = pos + 1;
    const Cell* op;
    if (no_infix || next >= end || next >= cv.size || !(op = op_at(cv, next))) {
        stack::push(v);
        return next;
    }
    if (!is_plain_number(v)) {
        // Not a number: with `stop`, the operators are the walker's from the
        // first one.
        if (stop) {
            stack::push(v);
            *stop = next;
        }
        return 0;
    }
    Cell* out = stack::push_slot();
    *out = *v;
    uint32_t after = fast_operators(cv, next, end, out, op, stop);
    if (!after && !stop) stack::top--;
    return after;
}

// An expression taken without the step that runs nothing: a value that
// evaluates to itself, or a word holding one that is not called, with no
// operator after it; arithmetic on numbers that fast_operators computes; a
// set-word of such arithmetic. Its value is pushed and the answer is the
// position after it; 0 when the step must take it (nothing has changed
// then, unless quick_rest stopped at an operator: see `stop` there). `pos`
// lies inside the code. Not while tracing.
[[gnu::always_inline]] inline uint32_t quick_value(const View& cv, uint32_t pos, uint32_t end, bool no_infix,
                                                   uint32_t* stop = nullptr) {
    Cell* c = cv.head + pos;
    const Cell* v = c;
    int t = type_of(c);
    if (t == TYPE_WORD) {
        v = peek_word(c);
        if (!is_plain_value(v)) return 0;
        if (int32_t(c->data3) < 0) [[unlikely]] keep_index(c, v);
    } else if (t == TYPE_SET_WORD) {
        return quick_set_word(cv, pos, end);
    } else if (!self_evaluating[size_t(t)]) {
        return 0;
    }
    return quick_rest(cv, v, pos, end, no_infix, stop);
}

// An argument taken normally, the k-th: by quick_value (when `quick`) if it
// runs nothing, else by the step, `ran` then set and `cv` read again.
[[gnu::always_inline]] inline uint32_t lean_argument(const Cell* fn, Node code, uint32_t pos, uint32_t end,
                                                     const Cell* name, bool infix, uint32_t k, View& cv, bool quick,
                                                     bool& ran) {
    if (pos >= end || pos >= cv.size) no_argument(name, fn, int(k));
    uint32_t stop = 0;
    uint32_t after = quick ? quick_value(cv, pos, end, infix, &stop) : 0;
    if (after) return after;
    ran = true;
    pos = stop ? infix_tail(code, stop, end, stack::top - 1) : eval_one_expression(code, pos, end, infix);
    if (!stack::thrown) cv = View(code);
    return pos;
}

// The walker's argument loop, for the common call: each mandatory argument
// from the `from`-th on is the value of the next expression, checked; every
// refinement is off. The `from`-th is on the stack already when `present`
// (an infix call's left operand; an argument a decoded call took before its
// form stopped holding). The code and the description stay where they are
// until an argument runs something.
[[gnu::always_inline]] inline uint32_t gather_lean(const Cell* fn, Node desc, Node code, uint32_t pos, uint32_t end,
                                                   const Cell* name, bool infix, uint32_t from, bool present) {
    const ArgFrame* af = arg_frame_at(desc);
    uint32_t m = af->mandatory;
    View cv(code);
    for (uint32_t k = from; k < m; k++) {
        if (k != from || !present) {
            bool ran = false;
            pos = lean_argument(fn, code, pos, end, name, infix, k, cv, !tracing, ran);
            if (ran) {
                if (stack::thrown) return pos;
                af = arg_frame_at(desc);
            }
        }
        Cell* v = stack::top - 1;
        check_argument(af->slots[k].types, name, fn, int(k), v);
    }
    return pos;
}

// A lean call's arguments gathered and, for a native or an action, its entry
// called with no refinement named; a function's other words follow, unset.
[[gnu::always_inline]] inline uint32_t gather_plain(const Cell* fn, Node desc, Node code, uint32_t pos, uint32_t end,
                                                    const Cell* name, bool infix, bool is_fn) {
    pos = gather_lean(fn, desc, code, pos, end, name, infix, 0, infix);
    if (stack::thrown) return pos;
    arguments_in(fn, is_fn, code, pos, name,
                 [desc]() INLINE_LAMBDA { push_unnamed(desc, arg_frame_at(desc)->mandatory); });
    return pos;
}

// A call named by a word of the code (the word's cell a copy the caller
// holds), with no path, object or tracing: the common call.
// `gather` fills the frame (and calls a native's or action's entry) and
// answers the position after the arguments.
// With `inline_body`, a function's plain body is run from here (the call
// step's own function calls); else through invoke_function_value.
template <bool inline_body = false, class Gatherer>
inline uint32_t invoke_with(const Cell* fn, const Cell* name, bool infix, Gatherer gather) {
    return call_sequence(
        fn, type_of(fn), name->data2, name->data1, infix, VALUES_KNOWN, true, no_opening, 0,
        [&](const Cell*) INLINE_LAMBDA { return gather(); },
        [](const Cell* callee) INLINE_LAMBDA {
            if (!(inline_body && run_plain_body(callee))) invoke_function_value(callee);
        });
}

// Blocks ---------------------------------------------------------------------

// After each expression of a block: the poll point (a pending exit or a
// request, one test for both) and the tracer. False when the block ends there.
[[gnu::always_inline]] inline bool between_expressions(Node node, uint32_t start, Cell* base) {
    if ((stack::thrown | poll_word.load(std::memory_order_relaxed)) != 0) [[unlikely]] {
        if (!stack::thrown) serve_poll(base);
        if (stack::thrown) return false;
    }
    if (tracing) [[unlikely]] trace::fire(trace::EV_EXPR, node, start, nullptr, base);
    return true;
}

// The walker over a block's expressions from `pos` to `end` (the block
// `here` runs), each leaving its value where the block began (`base`): false
// when the block ends early (an exit pending, or a stop).
[[gnu::always_inline]] inline bool walk_expressions(Node node, uint32_t pos, uint32_t end, Cell* base,
                                                    Running& here) {
    while (pos < end) {
        here.block.data1 = pos;
        stack::top = base;
        uint32_t start = pos;
        pos = eval_block_expression(node, pos, end);
        if (!between_expressions(node, start, base)) [[unlikely]] return false;
    }
    return true;
}

// The value of a block's only cell when it is a value or a word holding one,
// pushed (and put in the result slot unless `keep`); false when the cell
// must be evaluated, or when tracing or a pending poll wants the walker.
[[gnu::always_inline]] inline bool one_value(Cell* c, bool keep) {
    if (tracing || (stack::thrown | poll_word.load(std::memory_order_relaxed)) != 0) return false;
    const Cell* v = c;
    int t = type_of(c);
    if (t == TYPE_WORD) {
        v = peek_word(c);
        if (!is_plain_value(v)) return false;
        if (int32_t(c->data3) < 0) [[unlikely]] keep_index(c, v);
    } else if (!self_evaluating[size_t(t)]) {
        return false;
    }
    Cell* base = stack::push(v);
    if (!keep) *stack::arguments = *base;
    return true;
}

// whole_block_run's part when the walker takes the whole block.
struct WalkedOnly {
    uint32_t operator()(Node, uint32_t pos, uint32_t, Cell*, Running&) const { return pos; }
};

// A block's whole evaluation (eval_whole_block): each expression leaves its
// value where the block began, the last one's staying there (and put in the
// result slot unless `keep`). `part`, when the decoded tier takes part, runs
// what of the block it can from the block's decoded form (unless the walker
// is traced) and answers where the walker goes on.
template <class Part>
[[gnu::always_inline]] inline void whole_block_run(const Cell* block, bool keep, Part part) {
    stack_check();
    Node node = block->data2;
    uint32_t pos = block->data1;
    SeriesBuffer* buffer = node_buffer(node);
    uint32_t end = (buffer->tail - buffer->offset) >> 4;
    // A block that is a single value (a branch `[n]`, a body `[none]`) needs
    // none of what follows: nothing runs, nothing can fail or mark a frame.
    if (end == pos + 1 && one_value(buffer->code_cells() + pos, keep)) return;
    uint32_t outer_library = library_frames;
    library_frames = buffer->flags & series_flag::LIBRARY ? stack::FRAME_LIBRARY : 0;
    // The block joins the running ones, where the collector sees it (nothing
    // else may hold it: a paren that clears its own code, for one) and an
    // error finds it. Library code behaves as compiled code: its frames are
    // marked, and its block stays out of the chain, leaving an error's near
    // to the user's expression.
    Running here{*block, running};
    if (!library_frames) running = &here;
    // A block takes no frame: each expression leaves its value in the cell
    // where the block began, the last one staying there.
    Cell* base = stack::top;
    bool observed = tracing;  // trace::fire checks again
    if (observed) [[unlikely]] {
        trace::code_entered(block);
        trace::fire(trace::EV_ENTER, node, pos, nullptr, block);
    }
    if (pos >= end) {
        stack::push(&UNSET);
        // A block of nothing has no point between two expressions to poll
        // at: run round after round (`forever []`), it polls here.
        if (poll_word.load(std::memory_order_relaxed) != 0 && !stack::thrown) [[unlikely]] {
            serve_poll(base);
            if (stack::thrown) {
                running = here.outer;
                library_frames = outer_library;
                return;
            }
        }
    } else {
        // A pending exit leaves the block at once.
        auto leave = [&] {
            running = here.outer;
            library_frames = outer_library;
        };
        if constexpr (!std::is_same_v<Part, WalkedOnly>) {
            if (!observed || trace::calls_only) {
                pos = part(node, pos, end, base, here);
                if (stack::thrown) [[unlikely]] return leave();
            }
        }
        if (!walk_expressions(node, pos, end, base, here)) [[unlikely]] return leave();
        stack::top = base + 1;
    }
    if (observed) [[unlikely]] {
        trace::fire(trace::EV_EXIT, node, pos, nullptr, base);
        trace::code_left(node);
    }
    running = here.outer;
    library_frames = outer_library;
    if (!keep) *stack::arguments = *base;
}

// A block run in the current call's result slot (do_block), inline where a
// branch is chosen.
[[gnu::always_inline]] inline void run_block(const Cell* block) {
    run_in_result_slot(*block, [](const Cell* b) INLINE_LAMBDA { whole_block(b, false); });
}

[[gnu::always_inline]] inline void choose(uint32_t which, const Cell* branches) {
    choose_branch_of(which, stack::arguments, [branches](int b) INLINE_LAMBDA { run_block(branches + b); });
}

// What a call of if, unless or either needs of the native's description,
// kept for the native last called through each of the three numbers: the
// common call then reads no description at all. An entry holds while the
// native's private node is the one called and nothing has moved since it was
// made (a collection, which may give the node to another series, counts as a
// move).
struct ConditionalSpec {
    Node node = 0;
    uint64_t moved = 0;
    uint32_t mandatory = 0;
    Cell condition{};  // the condition's admitted types
};
extern ConditionalSpec conditional_specs[natives::N_EITHER - natives::N_IF + 1];

// Fills the entry for fn (interp_calls.cpp).
const ConditionalSpec& learn_conditional(const Cell* fn);

// The entry for fn, a native whose number is that of if, unless or either.
[[gnu::always_inline]] inline const ConditionalSpec& conditional_spec(const Cell* fn) {
    const ConditionalSpec& spec = conditional_specs[fn->data1 - natives::N_IF];
    if (spec.node == fn->data3 && spec.moved == buffers_moved) [[likely]] return spec;
    return learn_conditional(fn);
}

// The arguments of if, unless and either after the condition (pushed, the
// code's cells `cv` read after it ran): a block written in the code, with no
// operator after it, is taken as it stands (the argument admits it). Then
// what the native does: with every block taken as it stands, the chosen one
// is run from the code, never pushed.
[[gnu::always_inline]] inline uint32_t conditional_branches(const Cell* fn, const Cell& condition, uint32_t m,
                                                            Node code, uint32_t pos, uint32_t end, const Cell* name,
                                                            View cv) {
    Cell* cond = stack::top - 1;
    check_argument(condition, name, fn, 0, cond);
    // The condition may have turned the tracer on: the call is then traced.
    bool quick = !tracing;
    uint32_t first = pos;
    // The common case at once: every branch a block, nothing after the last
    // (a block is never an operator, so only the last can be followed by one).
    uint32_t after = pos + m - 1;
    uint32_t limit = end < cv.size ? end : cv.size;
    if (quick && after <= limit && type_of(cv.head + pos) == TYPE_BLOCK &&
        (m == 2 || (m == 3 && type_of(cv.head + pos + 1) == TYPE_BLOCK)) && (after >= limit || !op_at(cv, after))) {
        choose(fn->data1, cv.head + first);
        return after;
    }
    uint32_t k = 1;
    while (quick && k < m && pos < end && pos < cv.size && type_of(cv.head + pos) == TYPE_BLOCK &&
           (pos + 1 >= end || pos + 1 >= cv.size || !op_at(cv, pos + 1))) {
        pos++;
        k++;
    }
    if (k == m) {
        choose(fn->data1, cv.head + first);
        return pos;
    }
    for (uint32_t q = first; q < pos; q++) stack::push(cv.head + q);
    pos = gather_lean(fn, arg_frame_node(fn), code, pos, end, name, false, k, false);
    if (stack::thrown) return pos;
    traced_call(code, pos, fn, name);
    choose(fn->data1, stack::arguments + 1);
    return pos;
}

// The arguments of a call taking them normally, gathered (and, for a native
// or an action, its entry called) without the general gathering's questions.
[[gnu::always_inline]] inline uint32_t gather_lean_call(const Cell* fn, Node code, uint32_t pos, uint32_t end,
                                                        const Cell* name, bool is_fn) {
    Node desc = arg_frame_node(fn);
    if (!arg_frame_at(desc)->lean)
        return gather_arguments(fn, code, pos, end, nullptr, 0, name, name, false, APPLY_NONE);
    return gather_plain(fn, desc, code, pos, end, name, false, is_fn);
}

}  // namespace vyx::interp
