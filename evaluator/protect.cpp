#include "evaluator/protect.h"

#include "datatypes/error.h"
#include "evaluator/decoded.h"
#include "evaluator/interpreter.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"

namespace vyx::protect {

namespace {

VyxError no_error() {
    const Cell none{TYPE_NONE, 0, 0, 0};
    return VyxError{err::Id{}, {none, none, none}, none};
}

// An error raised with no guard around it (start-up, tests driving the
// interpreter directly) is held here until the next one.
VyxError unguarded = no_error();

void mark_error(const VyxError& e) {
    collector::mark_cells(e.args, e.args + 3);
    collector::mark_cell(&e.value);
}

}  // namespace

Guard* innermost = nullptr;

void State::restore() const {
    stack::restore_frame_top(frame_top);
    stack::arguments = arguments;
    stack::top = top;
    stack::thrown = thrown;
    stack::throw_origin = throw_origin;
    interp::running = running;
    interp::tracing = tracing;
    interp::trace_requested = trace_requested;
    interp::library_frames = library_frames;
    opaque_frames = opaque;
    decoded::let_go_to(held);
    interp::lean_blocked = lean_blocked;
    collector::close_root_scopes(roots);
    if (cycle_depth() > cycles) drop_cycles(cycle_depth() - cycles);
}

const VyxError& Guard::no_error() {
    static const VyxError none = protect::no_error();
    return none;
}

void Guard::caught(const VyxError& e) {
    // The error is ours before anything below can allocate.
    error_ = e;
    caught_ = true;
    saved_.restore();
}

void Guard::caught_refused_memory() {
    // The blocks under evaluation below are gone with the C++ frames that
    // held them: the error is made once the state is back, naming this place.
    saved_.restore();
    try {
        raise_error(err::internal_no_memory);
    } catch (const VyxError& e) {
        caught(e);
    }
}

const VyxError& Guard::error_made() {
    if (unmade_) {
        unmade_ = false;
        error::attach_noted(error_, notes_);
    }
    return error();
}

void Guard::rethrow() {
    VyxError e = error_made();
    if (outer_) {
        outer_->held_ = e;
        outer_->holds_ = true;
    } else {
        unguarded = e;
    }
    throw e;
}

void hold(const VyxError& e) {
    if (innermost) {
        innermost->held_ = e;
        innermost->holds_ = true;
    } else {
        unguarded = e;
    }
}

Guard* jump_target() {
    Guard* g = innermost;
    // A tracer's handlers run in the raise: it unwinds.
    return g && g->armed_ && opaque_frames == g->saved_.opaque && !interp::tracing ? g : nullptr;
}

void leave() {
    if (Guard* g = jump_target()) VYX_JUMP(g->jump_);
}

void leave_unmade(const VyxError& e, const Cell notes[3]) {
    Guard* g = innermost;
    g->held_ = e;
    g->holds_ = true;
    for (int i = 0; i < 3; i++) g->notes_[i] = notes[i];
    g->unmade_ = true;
    VYX_JUMP(g->jump_);
}

void reset() {
    unguarded = no_error();
    opaque_frames = 0;
}

void mark_roots() {
    mark_error(unguarded);
    for (Guard* g = innermost; g; g = g->outer_) {
        if (g->holds_) mark_error(g->held_);
        if (g->caught_) mark_error(g->error_);
        if (g->unmade_) collector::mark_cells(g->notes_, g->notes_ + 3);
    }
}

}  // namespace vyx::protect
