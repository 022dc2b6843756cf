// Decoded blocks: the interpreter's second form of code, which it runs by
// default (VYX_DECODE=0 in the environment walks the code instead).
//
// A block that is evaluated again is decoded once, with the bindings of that
// moment, into a tree of steps that knows its calls, their arities and its
// infix operators (decoder.cpp builds it, decoded_run.cpp runs it). The tree
// holds positions, copies of the words it reads and of the values it relies
// on, never pointers into series: a step makes sure each callee and operator
// word still holds the value decoded before it relies on it (reading it
// again, or, for a word of a context whose values are a series found holding
// it once, by a count of the callables replaced in value cells since).
//
// A decoded form stays good while its block's buffer keeps the DECODED flag,
// which every writable access to the buffer clears, and while the block's head
// and tail stay where they were: the words and values copied into the steps
// are then still the block's own. A paren or a branch block of one whole
// expression is decoded inside its parent's form, its own buffer guarded the
// same way; since another form's decoding may set that flag again after a
// write, such re-arming is counted (`epoch`) and every form made before it
// is then made again. This file keeps the records (one per block node, found
// through a two-level table), drops those of blocks the collector found dead,
// and holds the switch that turns the form off.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/context.h"
#include "runtime/cell.h"
#include "runtime/memory.h"

namespace vyx::decoded {

enum Kind : uint8_t {
    K_VALUE,  // an inert value of the code, pushed as it stands (`value` holds it)
    K_BLOCK,  // a paren or a branch block (`value`) whose own cells are decoded inline: its step follows
    K_WORD,   // a word holding a value that is not called
    K_PAREN,  // a paren, evaluated (`value` holds it)
    K_CALL,   // a word naming a function, native or action taking its arguments normally; the arguments follow
    K_METHOD, // a path of two words naming such a callable in an object's field; the arguments follow
    K_COND,   // if, unless or either with its branches written as blocks; the condition follows
    K_EXPR,   // a value followed by infix operators (or by a word that may become one): the value, then the pairs
    K_PAIR,   // an infix operator word and, after it, its right operand
    K_SET,    // a set-word; its value's expression follows
    K_WALK,   // anything else, run by the generic walker
    K_REFINED,  // a path of words naming a callable and some of its refinements: `value` the callee,
                // `word` the path's head, `after` the path, `which` the refinements named; the arguments
                // follow, the mandatory ones first, then each refinement's in the path's order (see
                // refined::NAMED_BY_HEAD)
};

struct Op {
    uint8_t kind;
    mutable uint8_t fast;  // K_PAIR: the operator's fast arithmetic kind, 0 for none; K_EXPR: numbers and such
                           // operators only (QUICK), or one such operator between two of them (QUICK_PAIR),
                           // or such operators between numbers and calls, a call's paren too (QUICK_CALLS);
                           // K_CALL, K_METHOD: whether its calls are made without a frame (QuickCall);
                           // K_SET: what its value's step is, as a quick step takes it (SetValue);
                           // K_REFINED: the callee's refinements
    uint8_t no_infix;    // how the walker takes this expression over
    uint8_t check_next;  // K_EXPR, K_COND: the cell after it is a bound word, which may since have become an operator
    uint8_t keeps_slot;  // `word` is bound in a context whose values are a series: its value cell can be kept
    uint8_t frame_word;  // `word` is bound in a function's context (its values are a call's cells)
    union {
        uint8_t object_field;       // K_SET: `word` is bound in an object's context (its setting is marked)
        mutable uint8_t gathered;   // K_CALL, K_METHOD of a native or an action: every argument is a step
                                    // that runs nothing (a value, a word, one operator between two of
                                    // them), taken before the call's frame (see learn_callee)
    };
    // K_CALL, K_METHOD, K_COND, K_REFINED: what the callee's argument frame says, read when the
    // collector had run `cycles` times (a callee with the same cell is then
    // the same callee: only a collection frees the nodes a cell names).
    mutable uint8_t unnamed;   // a function's frame has cells beyond its arguments (refinements, locals):
                               // Unnamed
    mutable uint32_t cycles;   // ~0: not read
    mutable uint32_t types;    // the first of the arguments' typesets in the record's `masks`
    union {
        mutable Cell body;     // a function's body block
        mutable Cell* key;     // K_SET with object_field: the field's key word, kept with `slot`
        uint64_t marks;        // K_REFINED: what its path's cells were (see path_marks)
    };
    uint32_t pos;        // its first cell
    uint32_t next;       // the position after it
    uint32_t size;       // steps in its subtree, itself included
    uint16_t count;      // K_CALL, K_METHOD, K_COND: arguments
    uint16_t which;      // K_COND: the native's number; K_METHOD: the field's index in its object; K_CALL: the
                         // number of return or exit called as the record's last whole expression, else 0;
                         // K_REFINED: the refinements its path names
    // K_CALL, K_METHOD, K_COND, K_PAIR: `callees_replaced` when `word` (a
    // method's head and field) was last found holding `value`, a word whose
    // context keeps its values in a series; 0 when never (see held_value).
    mutable uint32_t held;
    Node field_ctx;      // K_METHOD: the object's context (`word` is the path's head word, `after` the path,
                         // which argument errors report)
    union {
        uint64_t extent;        // K_BLOCK, K_METHOD, K_REFINED: the head and tail of the block's (the path's)
                                // buffer when decoded, as one number (the head's offset in the low half)
        mutable void (*trap)(Cell* value);  // K_CALL made as CALL_TRAP: its callee's compiled::Trap
    };

    // The value cell of `word` found last, good while buffers_moved is `moved`
    // (for an object's field, found while nobody watched the object: an
    // object that comes to be watched counts as moved, see object::set_on_set).
    mutable uint64_t moved;
    mutable const Cell* slot;
    Cell word;           // K_WORD, K_CALL, K_COND, K_PAIR, K_SET: the word of the code, its value's index found
    Cell value;          // K_CALL, K_COND, K_PAIR: the callee's or the operator's value when decoded;
                         // K_VALUE, K_PAREN: the cell itself
    Cell after;          // K_EXPR, K_COND with check_next: the word after it; K_METHOD, K_REFINED: its path
};

static_assert(sizeof(Op) == 128, "a step is two cache lines");

// What a refined call's step (K_REFINED) keeps in its record's `masks`
// from its `types` on: each argument's typeset, then for each argument its
// number in the spec, with the bit NAMED_BY_HEAD when it is a refinement's
// (whose errors name the path's head word, the mandatory arguments' the
// path), then for each refinement named, in the path's order, its number
// from 0 (a function's: its flag's cell in the call's frame) in the high
// half and where its first argument is among those taken in the low half.
namespace refined {
constexpr uint64_t NAMED_BY_HEAD = uint64_t(1) << 32;
constexpr uint32_t MOST_ARGUMENTS = 16;
constexpr uint32_t MOST_NAMED = 8;
constexpr uint32_t MOST_WORDS = 2 * MOST_ARGUMENTS + MOST_NAMED;
}  // namespace refined

// A form that met a callee never called (whose arguments are not known yet)
// is tried again later, after 0, 1, 3, 7 ... walked runs, this many times at
// the most; then it stays as it is, its expressions from that callee on
// walked.
constexpr uint8_t REDECODES = 16;

// K_EXPR's `fast`.
// An expression of QUICK_CALLS is taken at once only where a call made
// without its frame may be (a whole expression's step, the general road),
// never inside such a call's body or arguments.
enum Quick : uint8_t { QUICK = 1, QUICK_PAIR = 2, QUICK_CALLS = 3 };

// K_SET's `fast`, decided when decoded so that a quick step asks once: its
// value's step is quick arithmetic (of those kinds, the same numbers), a
// value that is not unset, a word, or anything else (SET_OTHER: never set
// without a frame).
enum SetValue : uint8_t { SET_OTHER = 0, SET_VALUE = 4, SET_WORD = 5 };

// K_CALL's and K_METHOD's `fast`: a call of a function whose arguments and
// body run nothing is made without its frame (see quick_call), and so is an
// action's call that nothing could see (see actions::quiet). Not tried
// yet (or not since the callee's frame was read again); the last call was
// made so; or one could not be, for what the call is (its callee's body, or
// arguments, or what they held): then not tried again until the callee's
// frame is read again, after a collection. A callee whose body is a
// conditional that sometimes runs a branch (`either n < 2 [n] [...]`)
// is CALL_CHOOSE: each call takes its arguments and picks the branch before
// any frame, and a call whose branch runs something is made from there.
// What a function's frame has beyond its arguments (Op::unnamed): nothing,
// refinements only (UNNAMED_FLAGS + their number: each starts off), or other
// cells as well.
enum Unnamed : uint8_t { UNNAMED_NONE = 0, UNNAMED_OTHER = 1, UNNAMED_FLAGS = 2 };

// A callee whose compiled body traps its block (attempt, see
// compiled::Trap) and whose call's answer could not be given at once is
// CALL_TRAP: its calls are made by the decoded runner's own road.
// A choosing call whose last call, tried as a whole expression's quick
// step, ran its branch is CALL_CHOOSE_RUNS: it is not tried so again (the
// choice would be made twice) until a call of it gives its value at once.
enum QuickCall : uint8_t {
    CALL_UNTRIED = 0,
    CALL_QUICK = 1,
    CALL_FULL = 2,
    CALL_CHOOSE = 3,
    CALL_TRAP = 4,
    CALL_CHOOSE_RUNS = 5
};

enum Lean : uint8_t { LEAN_UNKNOWN = 0, LEAN_YES = 1, LEAN_NO = 2 };
constexpr uint8_t LEAN_TRIES = 8;

// A lean body's steps as the lean road runs them, one after another on the
// value stack (see lean_compile in decoded_run.cpp).
struct LeanStep {
    uint8_t code;     // what it does (LeanCode)
    uint8_t fast;     // an operator's fast kind; a conditional's native number
    uint16_t index;   // a word's index in the call's values
    uint32_t jump;    // where a branch or a jump goes
    const Op* op;     // the decoded step it stands for
};

struct Record {
    Node node = 0;
    uint32_t pos = 0;        // where the evaluation began
    uint64_t extent = 0;     // the buffer's head and tail then, as one number (the head's offset in the low half)
    uint32_t running = 0;    // evaluations using the record now
    uint32_t epoch = 0;      // `decoded::epoch` when decoded
    uint32_t slot = 0;       // its place in the list of records
    bool decoded = false;    // false until its second evaluation
    uint8_t redecodes = 0;   // decodings left unfinished for a callee not called yet (see REDECODES)
    uint32_t wait = 0;       // runs to walk before the next try
    bool retired = false;    // no longer in the table: freed when nothing runs it
    bool single = false;     // decoded as one whole expression over more than one cell, to the tail
    bool one = false;        // a block of one cell, decoded as a value or a word holding one
    bool quick_body = false; // single or one, its step one that may be taken as a function's body without
                             // a frame: a value, a word, quick arithmetic, a set-word, a conditional, or a
                             // return of one of those but a set-word, or an exit, ending the block (see
                             // Op::which)
    bool early = false;      // its first whole expression is a conditional (see conditional_of) with a
                             // branch `[return v]`: run as a function's body, that branch taken ends it
    uint8_t cond_at = 0;     // early: the step of that conditional (0, or 1 inside a K_EXPR of no operators)
    bool quick_rest = false; // early, and the whole expressions after the conditional may be taken as quick
                             // steps without a frame: none sets a word but the last, which may be a
                             // function's body step (see may_be_quick_body)
    // Whether the block, run as the body of the function whose context is
    // `lean_ctx`, may be run by the lean road (see lean_fits in
    // decoded_run.cpp): LEAN_UNKNOWN until asked; and the calls of it that
    // road gave up, which it stops trying after LEAN_TRIES.
    uint8_t lean = 0;
    uint8_t lean_bails = 0;
    bool lean_calls = false;  // LEAN_YES: its steps call functions (a call of it from the general road gains by the road)
    Node lean_ctx = 0;
    uint64_t lean_chain = 0;            // the lean road's run that found its steps still good (see lean_checked)
    std::vector<LeanStep> lean_code;    // LEAN_YES: the steps as the lean road runs them
    std::vector<Op> ops;
    std::vector<uint32_t> tops;  // the step of each whole expression, in order
    std::vector<uint64_t> masks; // the typesets of decoded calls' arguments, as masks of type ids (see Op::types)
};

// The conditional a whole expression's step is (K_COND), or holds alone
// (a K_EXPR of no operators, made for the word after it, which may become
// one); null for any other step.
[[gnu::always_inline]] inline const Op* conditional_of(const Op* op) {
    if (op->kind == K_COND) return op;
    if (op->kind == K_EXPR && op[1].kind == K_COND && op->size == 1 + op[1].size) return op + 1;
    return nullptr;
}

// Whether a set-word step's value (the step after it) may be taken at once,
// set without a frame: a value, a word or quick arithmetic (with `calls`,
// of calls too: see QUICK_CALLS).
[[gnu::always_inline]] inline bool quick_set_value(const Op* op, bool calls) {
    return op->fast != SET_OTHER && (calls || op->fast != QUICK_CALLS);
}

// What a path's cells are (each one's type, word and binding), as one
// number: a refined call's step (K_REFINED) holds while its path's buffer
// keeps its extent and its cells this number, whatever else reads or
// writes the buffer (a path is a value the code shares with anything that
// takes it, a tracer's mold among them).
inline uint64_t path_marks(const Cell* path) {
    SeriesBuffer* b = node_buffer(path->data2);
    const Cell* c = b->code_cells();
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t i = path->data1, n = (b->tail - b->offset) >> 4; i < n; i++) {
        h = (h ^ ((c[i].header & TYPE_MASK) | uint64_t(c[i].data2) << 8)) * 0x100000001B3ull;
        h = (h ^ c[i].data1) * 0xFF51AFD7ED558CCDull;
    }
    return h;
}

// Whether the interpreter uses decoded forms. A build made with them
// (VYX_DECODED_FORM) uses them unless VYX_DECODE=0 is in the environment at
// start-up; any other build never does, and its walker pays nothing for them.
#ifdef VYX_DECODED_FORM
extern bool enabled;
#else
constexpr bool enabled = false;
#endif

void init();

// Counts the times cells decoded inline in a form (K_BLOCK) were armed again
// after a write: a form is good only while the count is the one it was made
// at, since another form's decoding may have set the flag it relies on again.
extern uint32_t epoch;

// Sets DECODED on a buffer, counting a re-arming of inlined cells in `epoch`.
inline void arm(SeriesBuffer* b) {
    if ((b->flags & (series_flag::DECODED | series_flag::INLINED)) == series_flag::INLINED) epoch++;
    b->flags |= series_flag::DECODED;
}

// Makes a block's cells ready to be decoded inside another block's form:
// armed and marked inlined. When a write cleared their flag since the block's
// own record was made, that record goes first (it could no longer tell); when
// that record is running, the cells cannot be taken, and the answer is false.
bool claim(Node node);

// node -> record, in pages of 32768 nodes. Every page but the first starts as
// one shared page of nulls, replaced by a page of its own when a record is
// first kept there: a lookup is two loads, with no test of whether a page
// exists. (The table of pages is filled in by the compiler, so that a
// start-up writes none of it but the entries it gives pages of their own.)
constexpr uint32_t PAGE_BITS = 15;
constexpr uint32_t PAGE = 1u << PAGE_BITS;
constexpr uint32_t PAGES = uint32_t((NODE_SLOT_COUNT + PAGE - 1) / PAGE);
extern std::array<Record**, PAGES> pages;

// The record of a block node, or null.
inline Record* find(Node node) { return pages[node >> PAGE_BITS][node & (PAGE - 1)]; }
// A fresh record for the node, replacing (and retiring) any other.
Record* fresh(Node node);
// The records evaluations use now, innermost last: a record here is not
// freed. An evaluation holds its record while it runs and lets go when it
// ends; a trap that catches an error lets go of those its cut evaluations
// held (let_go_to), so that nothing on the way from the raise to the trap
// has anything to undo.
extern Record** held;
extern Record** held_top;
extern Record** held_end;
void grow_held();
void release(Record* r);

[[gnu::always_inline]] inline void hold(Record* r) {
    if (held_top == held_end) [[unlikely]] grow_held();
    *held_top++ = r;
    r->running++;
}
// Lets go of the record held last (`r`, which the caller still has at hand).
[[gnu::always_inline]] inline void let_go(Record* r) {
    held_top--;
    if (--r->running == 0 && r->retired) [[unlikely]] release(r);
}
inline uint32_t held_depth() { return uint32_t(held_top - held); }
// Lets go of every record held above that depth.
void let_go_to(uint32_t depth);

// The guards both the decoder and the decoded runner read.

// The value of a callee or operator is the same as when decoded.
// Read as two 64-bit words: the header's flags are the only bits left out.
[[gnu::always_inline]] inline bool same_value(const Cell* a, const Cell* b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, reinterpret_cast<const char*>(a) + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, reinterpret_cast<const char*>(b) + 8, 8);
    constexpr uint64_t kept = ~uint64_t(0xFFFFFFFFu) | TYPE_MASK;  // data1 and the type
    return ((a0 ^ b0) & kept) == 0 && a1 == b1;
}

// Whether the word a step ends before (kept in `after` when check_next is
// set) now holds an operator, which would take the step's value as its left
// operand.
[[gnu::always_inline]] inline bool operator_follows(const Op* op) {
    if (!op->check_next) return false;
    const Cell* w = &op->after;
    int32_t index = int32_t(w->data3);
    const Cell* v = index < 0 ? context::get_value_ptr(int32_t(w->data2), w->data1) : context::value_at(w->data1, index);
    return v && type_of(v) == TYPE_OP;
}

}  // namespace vyx::decoded
