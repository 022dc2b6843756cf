// Compiled bodies of library functions: C++ that does what a library
// function's Vyx body does, run by the call in place of the body. The Vyx
// body stays the function's body (what reflection shows); the C++ one is a
// second implementation of the same behaviour, declared beside its module's
// .vyx with the name and spec of the function it serves:
//
//   VYX_COMPILED_BODY(sum_body, "sum", "library/lang/measure.vyx",
//                     "values [block! vector! paren! hash!]") { ... }
//
// A body works on the call's cells as the interpreted body would: the
// arguments, refinement flags and their arguments at stack::arguments in
// spec order (locals after them, none), the result written into the result
// slot. It answers false, having done nothing a program could see, to leave
// the call to the Vyx body: a body takes the common inputs and leaves the
// rest, and the errors of the Vyx body, to the Vyx body, so that both raise
// the same errors with the same where and near. A body that calls natives or
// actions calls them as the Vyx body does, under a frame named by the same
// word (call_native, call_action), so their errors read alike too; it polls
// (poll) on long inputs.
//
// The boot gives every declared body to its function (boot/compiled_bodies.h):
// a function value carries the code's number in its record and
// function::FLAG_COMPILED in its header. Built with VYX_COMPILED_BODIES off,
// or run with VYX_COMPILED=0 in the environment, every call goes to the Vyx
// body and the library runs interpreted.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyx::compiled {

using Body = bool (*)(const Cell* fn);

// A body may also answer some calls at once, with no frame and nothing a
// program could see of the call: its Instant, declared beside it
// (InstantRow), is asked by a decoded call of the function's word (no
// refinement) whose arguments ran nothing, the argument cells in `args`.
// It pushes the call's value (INSTANT_VALUE), or does nothing and answers
// INSTANT_LATER (it may another time) or INSTANT_NEVER (calls from there
// are unlikely ever to be answered so: they are made in full from then on).
enum Answer { INSTANT_VALUE, INSTANT_LATER, INSTANT_NEVER };
using Instant = Answer (*)(const Cell* args);
// See TrapRow.
using Trap = void (*)(Cell* value);

struct Entry {
    const char* name;    // the function's word, an object's field as a path (url-parser/parse-url), or a
                         // function of a private context by a caller and its word (layout>select-field)
    const char* module;  // the module that defines it, by its manifest path
    const char* spec;    // its arguments and refinements, as routines declare theirs (locals left out)
    Body body;
    Instant instant = nullptr;
    Trap trap = nullptr;
};

// Stores a declaration (before main). A name declared twice ends the start.
struct Row {
    Row(const char* name, const char* module, const char* spec, Body body);
};
const Entry* begin();
const Entry* end();

// A body whose whole work is its block argument evaluated under try, what
// the block left then made its answer (attempt): its Trap, declared beside
// it (TrapRow), makes that answer of the value in place, the error caught
// having left none! there. A decoded call of the function's word with no
// refinement, its argument taken at once, is then made by the decoded
// runner itself: the call's frame, try's and the try frame pushed as the
// general call pushes them, the guard set as try sets it, and the block
// run from there, with none of the general call's steps between.
struct TrapRow {
    TrapRow(Body body, Trap trap);
};
// The Trap of the compiled body that calling the function runs, null when
// it has none or compiled bodies are off.
Trap trap_of(const Cell* fn);

// A compiled trace handler may tell, from its state when a trace begins,
// the events it does anything with: do/trace then calls it for those alone
// (a call for any other would change nothing). Declared beside the body
// (WantedRow); events_wanted answers every event for a tracer that says
// nothing, and while compiled bodies are off.
using Wanted = uint32_t (*)(const Cell* fn);
struct WantedRow {
    WantedRow(Body body, Wanted wanted);
};
uint32_t events_wanted(const Cell* tracer);

// The decoded runner calls an instant with no opaque frame counted (see
// runtime/raise.h): each is named in evaluator/jump_path.txt, where the jump
// checker sees what it may run.
struct InstantRow {
    InstantRow(Body body, Instant instant);
};
// The Instant of the compiled body that calling the function runs (a
// function carrying FLAG_COMPILED), null when it has none or compiled bodies
// are off.
Instant instant_of(const Cell* fn);

// Whether this run calls the compiled bodies: the build option, then
// VYX_COMPILED=0 in the environment turns them off.
bool wanted();

// Gives a function value the compiled body of an entry: its number in the
// record, the flag in the cell's header (the boot's step, see
// boot/compiled_bodies.h, which finds the function and checks its spec).
void give(Cell* fn, const Entry* entry);

// The call of a function whose header carries FLAG_COMPILED, its frame and
// arguments in place: runs the compiled body as the function's body (a
// return or exit aimed at the call ends there). False when the body left the
// call to the Vyx body.
bool run(const Cell* fn);

// A trace handler's call without the general call's work: a function
// carrying a compiled body whose spec takes the six cells an event gives
// (takes_events, asked once when a trace begins: the types of four of them
// are known then) has the callee and the cells put in place, as the general
// call puts them, and its body run at once. Its frame waits: most events
// change a few blocks and nothing could see it. The frame is pushed, named
// as the general call names it, the moment something could (own_frame):
// before any error is raised, before the body calls a native, an action or
// a function, or changes what an object watches; errors then read as they
// do after a general call. False, with nothing left on the stacks, when the
// body leaves the call to its Vyx body (the caller then makes the general
// call).
//
// What the direct road needs of the handler is learnt once, when the trace
// begins (`takes_events` fills it): its body, its count of locals, and the
// types its spec admits for the value and the reference.
//
// A body may also take an event as it stands, before any cell is written:
// its Listener, declared beside it (ListenerRow), is the delivery of the
// trace (trace::deliver, which the evaluator calls with the event's bit, its
// code, position, reference and value) while its handler is traced with. It
// does nothing with an event that trace::deliverable refuses, and hands one
// it leaves to trace::hand_on (the direct road, else the general call): any
// while an exit is pending, and one whose value or reference the handler's
// spec refuses (trace::admitted; the general call raises the error). An
// event it takes it does whole, counting it in
// trace::delivered. It does only what nothing could see the call of: it
// raises no error, calls nothing, allocates nothing (so no collection runs),
// and changes no series an object watches.
using Listener = void (*)(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value);
// A listener may also take a body's own call with its prolog, and its
// epilog with its own return, in one delivery (trace::DeliverPair).
using PairListener = bool (*)(bool opening, const Cell* fn);
struct ListenerRow {
    ListenerRow(Body body, Listener listener, PairListener pair = nullptr);
};
struct EventRoad {
    Body body = nullptr;
    Listener listener = nullptr;
    PairListener pair = nullptr;
    uint32_t locals = 0;
    uint64_t value_types = 0;
    uint64_t ref_types = 0;
};
bool takes_events(const Cell* fn, EventRoad& road);
// The callee's cell is at `base` and the six event cells after it, written by
// the caller above the stack's top; the room for them and the locals is
// checked by the caller (room_for).
bool call_directly(const EventRoad& road, Cell* base, const Cell* name);
inline bool room_for(const EventRoad& road, const Cell* base, const Cell* limit) {
    return base + 7 + road.locals < limit;
}
// Pushes the waiting frame of a direct call, if any (nothing otherwise).
void own_frame();

// Whether calling the value runs the compiled body `body` (a library
// function not redefined since, in a run that calls compiled bodies): a
// body that calls another library function by its word may then run that
// one's C++ directly.
bool runs(const Cell* value, Body body);

// Between items of a long input: serves a pending halt as the interpreter
// does between expressions. False when an exit is now pending (the body
// returns true at once).
bool poll();

// The context a word of the function's Vyx body spelled as `symbol` is bound
// to (the library object or context whose fields the body reads), or 0. A
// path's first word counts (`system` of system/view).
Node home_of(const Cell* fn, int32_t symbol);

// home_of for a body called at every event of a trace: where the word was
// found is kept, and read again at the next call (a word of that spelling
// still there, in the same function's body) instead of searching the body.
struct Home {
    Node body = 0;   // the body block searched
    Node block = 0;  // the block (the body or one nested in it) holding the word
    uint32_t index = 0;
    int32_t spelling = 0;  // the word's own symbol there
    // The buffer holding the word, read at once while no buffer has moved
    // and no collection has run since the word was found through the same
    // function's record (whose body is then the same block, in the same
    // place).
    const SeriesBuffer* buffer = nullptr;  // the buffer of `block`
    Node record = 0;
    uint64_t moved = 0;
    uint32_t cycles = 0;
};
Node home_kept_anew(const Cell* fn, int32_t symbol, Home& kept);
inline Node home_kept(const Cell* fn, int32_t symbol, Home& kept) {
    if (kept.buffer && kept.record == fn->data3 && kept.moved == buffers_moved && kept.cycles == collector::cycles) {
        const SeriesBuffer* b = kept.buffer;
        if (kept.index < (b->tail - b->offset) >> 4) {
            const Cell* c = b->read_cells() + kept.index;
            if (type_of(c) == TYPE_WORD && int32_t(c->data2) == kept.spelling) [[likely]]
                return c->data1;
        }
    }
    return home_kept_anew(fn, symbol, kept);
}

// home_kept for a word named by its spelling (its symbol made at the first
// call, as fields may be made before the symbol table).
struct NamedHome {
    const char* spelling;
    int32_t name = 0;
    Home kept;

    explicit NamedHome(const char* word) : spelling(word) {}
    Node of(const Cell* fn);
};

// A field of a context the body reads at every call, by its name: its
// position is kept from the last call (a context's words keep their
// positions, it only grows), checked against the key word there.
struct Field {
    const char* spelling;
    int32_t name = 0;  // made at the first use (fields may be made before the symbol table)
    Node ctx = 0;
    int32_t index = -1;
    Cell* slot = nullptr;  // the value cell while buffers_moved is `moved`
    Cell* key = nullptr;   // and the key word there (set with `slot`)
    uint64_t moved = ~uint64_t(0);  // (never buffers_moved while `slot` is null)
    uint32_t cycles = 0;  // the collections done when `index` was checked

    explicit Field(const char* word) : spelling(word) {}
    int32_t symbol();
    // The field's value cell in the context, or null when it has none. Only
    // good until the next allocation.
    // (inline everywhere: a compiled body reads its fields at every step)
    [[gnu::always_inline]] Cell* in(Node context) {
        if (moved == buffers_moved && context == ctx) [[likely]]
            return slot;
        return find_in(context);
    }
    Cell* find_in(Node context);
    // The field of an object value, null for a value that is no object.
    Cell* of(const Cell* obj);
};

// Whether a value is a function carrying this compiled body (the library's
// own function, or a copy made with its object): a body that inlines what a
// helper does asks this first, so that a program's redefinition of the
// helper is called as the Vyx body would call it.
bool carries(const Cell* value, Body body);

// What a cell of code evaluates to when evaluating it runs nothing and
// cannot fail: the cell itself for a value that evaluates to itself, the
// value of a word holding a plain value (no function, operator or unset).
// Null for any other cell, and while tracing (each evaluation is an event
// the tracer would see). A word found by its symbol keeps its value's index
// in the code, as the interpreter's own reading leaves it. Only good until
// the next allocation.
const Cell* value_as_is(Cell* cell);

// The number of the native whose word this is (0 for none).
uint32_t native_number(const char* word);
// Calls a native (by number) or an action on `count` argument cells, under a
// call frame named `name`, with one refinement index per refinement of its
// spec (-1 absent, else the index of its first argument cell among `args`).
// The value is left on the stack where the top was; null when an exit is
// pending.
Cell* call_native(const Cell& name, uint32_t number, const Cell* args, uint32_t count, const int* refinements);
// call_native of try on a block (with /all when `all`), without the general
// call's refinement list. A caller that makes nothing of an error the block
// raises passes error_wanted false: the value is then none! in its place.
Cell* call_try(const Cell& block, bool all, bool error_wanted = true);
Cell* call_action(const Cell& name, int action, const Cell* args, uint32_t count, const int* refinements);
// The frame call_native pushes for a native, over the body's own waiting
// frame if any: a body that does what the native would (raising as it
// raises) does it from there.
void enter_native_frame(const Cell& name);

}  // namespace vyx::compiled

#define VYX_COMPILED_CAT2(a, b) a##b
#define VYX_COMPILED_CAT(a, b) VYX_COMPILED_CAT2(a, b)

// Declares the compiled body that follows: `bool ENTRY(const Cell* fn)`.
#define VYX_COMPILED_BODY(entry, name, module, spec)                                                      \
    bool entry(const ::vyx::Cell* fn);                                                                   \
    [[maybe_unused]] const ::vyx::compiled::Row VYX_COMPILED_CAT(compiled_row_, __LINE__){name, module, \
                                                                                           spec, entry}; \
    bool entry([[maybe_unused]] const ::vyx::Cell* fn)
