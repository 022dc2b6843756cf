// Routines over the interpreter's own state: the evaluation stack, its
// frames, tracing and the collector.
#include "datatypes/routine_table.h"
#include "datatypes/simple.h"
#include "evaluator/interpreter.h"
#include "evaluator/trace.h"
#include "runtime/stack.h"
#include "runtime/collector.h"

namespace vyx::routines {

namespace {

bool tracing_q() { return interp::tracing; }
VYX_TYPED_ROUTINE(tracing_q, "tracing?", R"~("whether the interpreter is tracing" return: [logic!])~");

// Events flow again only while a trace handler is installed. Turned off,
// the handler has seen the call that turns it off open but will not see it
// return: it is told of the return now, so its open calls stay paired.
VYX_ROUTINE(set_tracing, "set-tracing", R"~("turns the delivery of trace events on or off" on? [logic!])~") {
    bool on = stack::arguments[0].data1 == 1 && interp::trace_requested;
    Cell v{TYPE_UNSET, 0, 0, 0};
    if (interp::tracing && !on) {
        trace::fire(trace::EV_RETURN, 0, 0, nullptr, &v);
        if (stack::thrown) return;
    }
    interp::tracing = on;
    stack::store_result_only(&v);
}

int32_t stack_size_q() { return int32_t(stack::top - stack::bottom); }
VYX_TYPED_ROUTINE(stack_size_q, "stack-size?",
                  R"~("the number of cells on the evaluation stack" return: [integer!])~");

int32_t frame_index_q() { return int32_t(stack::index_of(stack::arguments)); }
VYX_TYPED_ROUTINE(frame_index_q, "frame-index?",
                  R"~("the stack index of the current call's arguments" return: [integer!])~");

// pick-stack idx: the idx-th cell from the bottom, none outside 1 .. size - 1.
VYX_ROUTINE(pick_stack, "pick-stack", R"~("a cell of the evaluation stack, counted from its bottom" idx [integer!])~") {
    int32_t idx = int32_t(stack::arguments->data2);
    int32_t size = stack_size_q();
    Cell v = idx > 0 && idx < size ? stack::bottom[idx - 1] : Cell{TYPE_NONE, 0, 0, 0};
    stack::store_result_only(&v);
}

VYX_ROUTINE(collect_calls, "collect-calls", R"~("appends the calls on the frame stack to a block" blk [block!])~") {
    Cell block = stack::arguments[0];
    stack::collect_calls(&block);
    stack::store_result_only(&block);
}

// Whether a frame pushed by the interpreter for user code (frames of library
// code are passed over) is on the frame stack.
bool called_from_interpreter() {
    for (const stack::Frame* f = stack::frame_top - 1; f >= stack::frame_bottom; f--) {
        if (f->header & stack::FRAME_LIBRARY) continue;
        if (f->header & stack::FRAME_EVAL) return true;
    }
    return false;
}
VYX_TYPED_ROUTINE(called_from_interpreter, "system/state/interpreted?",
                  R"~("Return TRUE if called from the interpreter" return: [logic!])~");

bool gc_active_q() { return collector::active; }
VYX_TYPED_ROUTINE(gc_active_q, "system/state/GC/active?", R"~("whether the collector is on" return: [logic!])~");

int32_t gc_series_cycles() { return int32_t(collector::cycles); }
VYX_TYPED_ROUTINE(gc_series_cycles, "system/state/GC/series-cycles",
                  R"~("the number of series collection cycles" return: [integer!])~");

int32_t gc_nodes_cycles() { return int32_t(collector::nodes_cycles); }
VYX_TYPED_ROUTINE(gc_nodes_cycles, "system/state/GC/nodes-cycles",
                  R"~("the number of node collection cycles" return: [integer!])~");

}  // namespace

}  // namespace vyx::routines
