// Evaluation tracing: `do/trace` runs a block with a tracer function that the
// interpreter calls at chosen points (a value fetched, pushed or set, a block
// entered or left, a call opened, made or returned, an error, throw or catch).
//
// Library code is marked (a flag on its series and on the frames pushed while
// it runs) and behaves towards tracing as compiled code would: it fires no
// events of its own, and its bodies get no prolog or epilog.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace vyx::interp {
extern bool tracing;
}

namespace vyx::trace {

enum Event : uint32_t {
    EV_INIT = 0x0001,
    EV_END = 0x0002,
    EV_PROLOG = 0x0004,
    EV_EPILOG = 0x0008,
    EV_ENTER = 0x0010,
    EV_EXIT = 0x0020,
    EV_OPEN = 0x0040,
    EV_RETURN = 0x0080,
    EV_FETCH = 0x0100,
    EV_PUSH = 0x0200,
    EV_SET = 0x0400,
    EV_CALL = 0x0800,
    EV_ERROR = 0x1000,
    EV_THROW = 0x2000,
    EV_CATCH = 0x4000,
    EV_EXPR = 0x8000,
};
constexpr uint32_t ALL_EVENTS = 0x1FFFF;

// The events a tracer asks for: the event words of the block that opens its
// spec; without one, those of a block of event words that opens its body; or
// every event.
uint32_t events_mask(const Cell* tracer);

// Whether a series is library code.
inline bool is_library(Node series) { return node_buffer(series)->flags & series_flag::LIBRARY; }
// Marks a block and every series inside it, at any depth, as library code.
void mark_library(const Cell* block);

// The events the installed tracer hears (0 while none is installed).
extern uint32_t mask;
// Counts the calls of tracers: one more for each event delivered, and a
// step of two when a trace begins. A tracer that finds it one above the
// count it saw at its last call knows that it was called for the very next
// event of the same trace.
extern uint64_t delivered;

// The events a decoded run fires where the walker fires them, with the same
// code, position, reference, value and stacks: a call's (by the rules both
// tiers share), its return, a body's prolog and epilog. A tracer that hears
// no others (a profiler) leaves the decoded tier running; see
// interp::walker_traced.
constexpr uint32_t DECODED_EVENTS = EV_INIT | EV_END | EV_CALL | EV_RETURN | EV_PROLOG | EV_EPILOG;
// The installed tracer hears only those.
extern bool calls_only;

// Calls the tracer for an event it wants, when tracing is on and the code
// (0: none) is not library code. `position` is counted from the buffer's
// start; `ref` and `value` may be null (none). One road for a tracer whose
// compiled body has a listener (the listener, see compiled::ListenerRow),
// one for the others: chosen when a trace begins.
using Deliver = void (*)(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value);
extern Deliver deliver;
// The same, an event nobody hears costing one test where it happens: most
// tracers hear a few events of the many a step makes.
[[gnu::always_inline]] inline void fire(uint32_t event, Node code, uint32_t position, const Cell* ref,
                                        const Cell* value) {
    if (mask & event) [[unlikely]]
        deliver(event, code, position, ref, value);
}

// The code being evaluated while tracing is on, innermost last: a paren's
// or a path's series reaches the tracer as a paren or a path, not as a
// block. Entered as its evaluation starts, left as it ends (after its exit
// event); one that an error or a throw left early goes when one around it
// is left.
void code_entered(const Cell* code);
void code_left(Node code);

// The tracer while do/trace runs (none otherwise).
extern Cell installed;
// Whether an event is delivered: tracing is on and its code is not library
// code.
[[gnu::always_inline]] inline bool deliverable(Node code) { return interp::tracing && !(code && is_library(code)); }
// Whether the spec of the tracer whose compiled body has a listener admits
// an event's value and reference (the general call raises the error of one
// it refuses).
extern uint64_t value_types, ref_types;
[[gnu::always_inline]] inline bool admitted(const Cell* ref, const Cell* value) {
    int value_type = value ? type_of(value) : TYPE_NONE, ref_type = ref ? type_of(ref) : TYPE_NONE;
    return (value_types >> value_type & 1) && (ref_types >> ref_type & 1);
}
// A body's own call and its prolog, or its epilog and its own return, heard
// as one delivery by a listener that takes them so: two events in a row
// with nothing run between them. `opening` names the first pair, `fn` is
// the function. The listener takes both (counting two in `delivered`) or
// neither, having changed nothing: the evaluator then fires them one by
// one. Null unless the installed tracer's listener takes pairs and hears
// all four events.
using DeliverPair = bool (*)(bool opening, const Cell* fn);
extern DeliverPair deliver_pair;

// The six cells the tracer is called with for an event, written at `args`
// (the frame's: the stack's arguments and top as they are).
void cells_for(Cell* args, uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value);
// The tracer's call for an event its listener leaves (deliverable).
void hand_on(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value);
// The same with the event's six cells as cells_for wrote them (a listener
// that kept an event aside and hands it on later, or one that made them
// and left the event: `value_on_top` when its value is the cell at the top).
void hand_on_cells(const Cell* cells, bool value_on_top = false);

// do/trace: installs the tracer (unless tracing is already on: traces do not
// nest) and answers whether it did; `end` fires the end event and clears the
// tracer and both flags whatever happened in between.
bool begin(const Cell* tracer);
void end();
// Clears the tracer and both flags (after an error or at reset).
void clear();
// Called first by clear: a tracer that keeps part of its state aside while
// only the evaluator runs between its events puts it in place there.
extern void (*taken_down)();

}  // namespace vyx::trace
