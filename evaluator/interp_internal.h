// The interpreter's internals shared by its files (the walker, calls,
// paths, the decoder and the decoded runner): reading the code and the words
// it names, the frames the interpreter pushes, and the decoded form's run
// state. Not for use outside the interpreter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/simple.h"
#include "datatypes/word.h"
#include "evaluator/arg_frame.h"
#include "evaluator/decoded.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/actions.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "runtime/raise.h"

namespace vyx::interp {

// Marks a lambda handed to an inline rule (see interp_rules.h) as inlined
// where the rule calls it, as the rule itself is: the compiler may otherwise
// leave a large one out of line, a call more on every step of a recursion.
#define INLINE_LAMBDA __attribute__((always_inline))

const Cell UNSET{TYPE_UNSET, 0, 0, 0};
const Cell NONE{TYPE_NONE, 0, 0, 0};

// The lowest machine stack address evaluation may reach (see init).
extern intptr_t stack_floor;

// check_machine_stack, inline for the interpreter's own calls.
[[gnu::always_inline]] inline void stack_check() {
    char here;
    if (reinterpret_cast<intptr_t>(&here) < stack_floor) [[unlikely]] raise_error(err::internal_stack_overflow);
}

inline Cell* code_at(Node n, uint32_t i) { return node_buffer(n)->code_cells() + i; }
inline uint32_t code_size(Node n) {
    SeriesBuffer* b = node_buffer(n);
    return (b->tail - b->offset) >> 4;
}

// A word's value by its binding, with the context's own fallbacks for
// anything unusual. Null when the word cannot be read (not bound to a running
// call, or not in its context); the caller chooses whether that is an error.
[[gnu::always_inline]] inline const Cell* peek_word(const Cell* w) {
    Node ctx = w->data1;
    int32_t index = int32_t(w->data3);
    if (ctx == 0) return nullptr;
    if (index < 0) return context::get_value_ptr(int32_t(w->data2), ctx);
    return context::value_at(ctx, index);
}

// A word found by its symbol keeps the index of its value in the code (see
// keep_index); the index of a value cell in a context kept in a series.
void remember_index(Node code, uint32_t pos, const Cell* word, int32_t index);
int32_t index_of_slot(const Cell* word, const Cell* slot);

// A block's cells as they stand: good until anything allocates.
struct View {
    Cell* head;
    uint32_t size;
    explicit View(Node n) {
        SeriesBuffer* b = node_buffer(n);
        head = b->code_cells();
        size = (b->tail - b->offset) >> 4;
    }
};

// A word of the code found by its symbol (its index still -1, as the lexer
// leaves words of the global context) keeps the index of its value cell, so
// the next evaluation reads the value directly.
inline void keep_index(Cell* word, const Cell* value) {
    int32_t index = index_of_slot(word, value);
    if (index >= 0) word->data3 = uint32_t(index);
}

// The bits of a call frame the interpreter pushes for the code: frames
// pushed while library code runs are marked as such.
[[gnu::always_inline]] inline uint32_t eval_frame_bits() {
    return stack::kind_bits(stack::FRAME_CALL) | stack::FRAME_EVAL | library_frames;
}

// An event of the traced build of a step (see eval_expression).
template <bool Traced>
inline void event(uint32_t ev, Node code, uint32_t pos, const Cell* ref, const Cell* value) {
    if constexpr (Traced) trace::fire(ev, code, pos, ref, value);
}

// Tracing, with a tracer that hears events the decoded tier does not fire
// as the walker does: the walker takes every expression. A tracer that hears
// only calls, returns, prologs and epilogs (trace::calls_only) leaves the
// decoded tier running; its call steps then fire those events, and every
// step that would make a call without them (quick arithmetic, a call made
// without its frame, a conditional choosing its branch) is walked instead.
[[gnu::always_inline]] inline bool walker_traced() { return tracing && !trace::calls_only; }

// Fires a trace event when tracing is on (one load and branch otherwise).
[[gnu::always_inline]] inline void traced(uint32_t event, Node code, uint32_t pos, const Cell* ref, const Cell* value) {
    if (tracing) [[unlikely]] trace::fire(event, code, pos, ref, value);
}

// What a call event names: the word or path the call was reached through,
// the callable itself when it was called as a value.
inline const Cell* call_ref(const Cell* fn, const Cell* name) {
    if (!name || (type_of(name) == TYPE_WORD && name->data2 == words::frame_anon.data2)) return fn;
    return name;
}

// The call event of a call reached through `name` (see call_ref), fired
// when tracing is on: what it names is found only then, the common call
// paying one load and branch.
[[gnu::always_inline]] inline void traced_call(Node code, uint32_t pos, const Cell* fn, const Cell* name) {
    if (tracing) [[unlikely]] trace::fire(trace::EV_CALL, code, pos, call_ref(fn, name), fn);
}

[[gnu::always_inline]] inline bool is_callable(int t) {
    return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

// Whether a word's value (null when it cannot be read) is pushed as it
// stands: not called, not an operator, not unset.
[[gnu::always_inline]] inline bool is_plain_value(const Cell* v) {
    if (!v) return false;
    // One test of a mask of the types that are not.
    constexpr uint64_t not_plain = 1ull << TYPE_NATIVE | 1ull << TYPE_ACTION | 1ull << TYPE_FUNCTION |
                                   1ull << TYPE_ROUTINE | 1ull << TYPE_UNSET | 1ull << TYPE_OP;
    static_assert(TYPE_MAX < 64);
    uint32_t t = type_of(v);
    return t >= 64 || !(not_plain >> t & 1);
}

[[noreturn]] void expect_arg(const Cell* name, const Cell* callable, int k, const Cell* value);
// The error of a call whose k-th argument is missing: the code ends first.
[[noreturn, gnu::cold]] void no_argument(const Cell* name, const Cell* callable, int k);

// Calls a native's or an action's entry on the arguments in its frame.
// With `check`, a native checks its arguments' types itself.
[[gnu::always_inline]] inline void call_entry(const Cell* fn, const int* refs, int check = 0) {
    // Each body counts as an opaque frame while it runs (see
    // runtime/raise.h), but those of the natives known to allow a jump.
    if (type_of(fn) == TYPE_NATIVE) {
        natives::Entry entry = natives::table[fn->data1 - 1];
        if (!entry) raise_error(err::internal_not_done);
        uint32_t opaque = natives::opaque[fn->data1 - 1];
        opaque_frames += opaque;
        entry(check, refs);
        opaque_frames -= opaque;
    } else {
        actions::Entry entry = actions::table[fn->data1 - 1];
        if (!entry) raise_error(err::internal_not_done);
        uint32_t opaque = actions::opaque[fn->data1 - 1];
        opaque_frames += opaque;
        entry(refs);
        opaque_frames -= opaque;
    }
}

// Calls a native's or an action's entry with none of its refinements named.
[[gnu::always_inline]] inline void call_plain_entry(const Cell* fn) { call_entry(fn, NO_REFINEMENTS.data()); }

// Whether a value of the type evaluates to itself (the step's default).
constexpr bool evaluates_to_itself(int t) {
    switch (t) {
    case TYPE_WORD: case TYPE_PAREN: case TYPE_SET_WORD: case TYPE_SET_PATH: case TYPE_GET_WORD:
    case TYPE_LIT_WORD: case TYPE_PATH: case TYPE_GET_PATH: case TYPE_LIT_PATH: case TYPE_OP: case TYPE_NATIVE:
    case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE: case TYPE_ISSUE:
        return false;
    default:
        return true;
    }
}
constexpr auto self_evaluating = [] {
    std::array<bool, 256> table{};
    for (int t = 0; t < 256; t++) table[size_t(t)] = evaluates_to_itself(t);
    return table;
}();

// The frame cells of a function's refinements not named, and of its locals.
inline void push_unnamed(Node desc, uint32_t from) {
    const ArgFrame* af = arg_frame_at(desc);
    for (uint32_t i = from; i < af->count; i++) {
        if (af->slots[i].kind == ARG_REFINEMENT)
            stack::push_slot()[0] = Cell{TYPE_LOGIC, 0, 0, 0};
        else
            stack::push(&NONE);
    }
    if (af->locals > 0) function::push_unused_refinement(int(af->locals));
}

// No function call: what a run outside any function body knows of one.
constexpr Node NO_FUNCTION = 0xFFFFFFFF;

// A decoded form being run: its record, its block and the block's end; and
// the function call whose body (or a block the body runs itself: a branch,
// a paren) it is, when it is one: that function's context and the call's
// values, in which the words of the context are read. A run outside any body
// (a loop's body run by its native) learns them from the first word of a
// function it reads: while the run lasts, that function's values are the same
// call's between its steps (a call made meanwhile gives them back).
struct Run {
    decoded::Record* r;
    Node code;
    mutable Node fctx;
    mutable Cell* fbase;
    uint64_t extent;  // the block's head and tail when decoded (see extent)
    // The function call is the run's for good: a word of another function
    // read meanwhile is read in that function's context, never learnt as
    // the run's (a call made without its frame has its context's values
    // nowhere else: see quick_call).
    bool pinned = false;
    // The block's tail when decoded, as the walker's end: a form runs only
    // while its block's tail is still there.
    uint32_t end() const;
};

// A buffer's head and tail as one number (the head's offset in the low
// half), compared at once.
[[gnu::always_inline]] inline uint64_t extent(const SeriesBuffer* b) {
    uint64_t e;
    static_assert(offsetof(SeriesBuffer, tail) == offsetof(SeriesBuffer, offset) + 4);
    std::memcpy(&e, &b->offset, 8);
    return e;
}

// Whether a buffer's cells are still as a form found them, its head and tail
// then `was`: nothing wrote to them since, or they were armed again after
// (which the epoch tells: see `describes`).
[[gnu::always_inline]] inline bool same_cells(const SeriesBuffer* b, uint64_t was) {
    return (b->flags & series_flag::DECODED) && extent(b) == was;
}

// The cells between a head and a tail packed by extent.
[[gnu::always_inline]] inline uint32_t cells_in(uint64_t extent) {
    return uint32_t((extent >> 32) - (extent & 0xFFFFFFFF)) >> 4;
}
inline uint32_t Run::end() const { return cells_in(extent); }

// Whether a record still describes its block's buffer: its cells are as the
// record found them, and no cells decoded inline were armed again since it
// was made. The epoch is checked whenever a form is entered and after every
// step that ran something (see still_good): the cells a block decoded inline
// is made of are then checked with same_cells alone, nothing having run since.
[[gnu::always_inline]] inline bool describes(const decoded::Record* r, const SeriesBuffer* b) {
    return same_cells(b, r->extent) && r->epoch == decoded::epoch;
}

// Whether the decoded form still describes the block a run runs, and no
// tracer wants the walker's events.
[[gnu::always_inline]] inline bool still_good(const Run& x) {
    return same_cells(node_buffer(x.code), x.extent) && x.r->epoch == decoded::epoch && !walker_traced();
}

// Functions of the interpreter's files that the others call.
uint32_t infix_tail(Node code, uint32_t pos, uint32_t end, Cell* T);
uint32_t eval_block_expression(Node code, uint32_t pos, uint32_t end);
uint32_t gather_arguments(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* path,
                          uint32_t path_pos, const Cell* name, const Cell* element, bool infix, int mode);
uint32_t invoke_named(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name, bool infix);
uint32_t gather_conditional(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name);
uint32_t call_native(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name);
uint32_t call_exit(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name);
decoded::Record* decoded_record(Node node, uint32_t pos, uint32_t end);
uint64_t type_mask(const Cell* ts);

// A block the interpreter runs itself (a paren, a branch, a body), from
// its decoded form when that allows (decoded_run.cpp).
void run_whole_block(const Cell* block, bool keep);
[[gnu::always_inline]] inline void whole_block(const Cell* block, bool keep) {
    if (decoded::enabled)
        run_whole_block(block, keep);
    else
        eval_whole_block(block, keep);
}

}  // namespace vyx::interp
