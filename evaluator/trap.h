// try's work on a block and a compiled body's run, written once for the
// try native, the compiled bodies that call try (compiled::call_try) and the
// decoded runner's own road for attempt's call (see compiled::Trap): each
// passes the evaluation of the block (`run`), the common one evaluating it as
// eval_whole_block does.
#pragma once
#include "datatypes/runtime_words.h"
#include "evaluator/compiled.h"
#include "evaluator/interp_rules.h"
#include "evaluator/protect.h"
#include "runtime/stack.h"

namespace vyx::natives {

// What try makes of an error its block raised, the guard having caught it
// and everything above the try frame cut: the error (none! when
// `error_wanted` is false) pushed as the answer, with its call stack for /keep.
void try_caught(protect::Guard& guard, bool keep, bool error_wanted);

// try's call on its block, the block pushed in its frame: the block run by
// `run` under a try frame (try/all's with `all`) and a guard an error raised
// in it is taken to by a jump when it can. Written as two pieces around the
// guard's run for a caller that runs the guard itself (VYX_GUARDED): the
// frame pushed, then, the guard's run over (`done`: the block ended
// normally), the error taken or the frame popped.
[[gnu::always_inline]] inline void try_begin(bool all) {
    stack::keep_result_only();
    Cell try_word = words::try_;
    if (all)
        stack::push_try_all_frame(&try_word);
    else
        stack::push_try_frame(&try_word);
}
[[gnu::always_inline]] inline void try_end(protect::Guard& guard, bool done, bool all, bool keep,
                                           bool error_wanted) {
    if (!done) {
        // A halt is no error of the block: only try/all stops it.
        if (!all && interp::is_halt(guard.error())) guard.rethrow();
        try_caught(guard, keep, error_wanted);
    }
    if (stack::thrown) return;
    stack::pop_frame_pass_result();
}
template <class Run>
[[gnu::always_inline]] inline void try_block_by(bool all, bool keep, bool error_wanted, Run&& run) {
    try_begin(all);
    protect::Guard guard(protect::JUMPED_TO);
    try_end(guard, guard.run(run), all, keep, error_wanted);
}

}  // namespace vyx::natives

namespace vyx::compiled {

// call_try with the block run by `run`. With `framed`, the caller's own
// frame is pushed already (no body's frame waits to be). In two pieces as
// try's call is (see try_begin): the frame and the block pushed, answering
// where the value will be; then, try's call made, the frame popped.
template <bool framed = false>
[[gnu::always_inline]] inline Cell* call_try_begin(const Cell& block) {
    Cell* base = stack::top;
    if (framed)
        stack::push_frame(words::try_.data2, words::try_.data1, interp::eval_frame_bits());
    else
        enter_native_frame(words::try_);
    stack::push(&block);
    return base;
}
[[gnu::always_inline]] inline Cell* call_try_end(Cell* base) {
    if (stack::thrown) return nullptr;
    stack::pop_frame_keep_result();
    stack::top = base + 1;
    return base;
}
template <bool framed = false, class Run>
[[gnu::always_inline]] inline Cell* call_try_by(const Cell& block, bool all, bool error_wanted, Run&& run) {
    Cell* base = call_try_begin<framed>(block);
    natives::try_block_by(all, false, error_wanted, run);
    return call_try_end(base);
}

// run_as_body (below) in two pieces for a caller that runs the body itself:
// the first answers what the second gives back (`done` as the body
// answered); a C++ throw out of the body gives the library flag back itself.
struct BodyRun {
    uint32_t outer;  // the library flag before
    stack::Frame* frame;
};
[[gnu::always_inline]] inline BodyRun body_begin() {
    BodyRun b{interp::library_frames, stack::current_frame()};
    interp::library_frames = stack::FRAME_LIBRARY;
    b.frame->header |= stack::FRAME_BODY;
    opaque_frames++;
    return b;
}
[[gnu::always_inline]] inline bool body_end(BodyRun b, bool done) {
    opaque_frames--;
    interp::library_frames = b.outer;
    if (!done) {
        b.frame->header &= ~stack::FRAME_BODY;
        return false;
    }
    interp::take_own_exit();
    if (!stack::thrown) b.frame->header &= ~stack::FRAME_BODY;
    return true;
}

// A compiled body's run (`body`, answering as a Body answers) in the call
// whose frame is on top: it runs as library code, the frames it pushes
// marked so, and its call is the target of a return or exit in code it
// evaluates, as the Vyx body's call would be. Its frame counts as opaque
// (runtime/raise.h): a raise that leaves it unwinds through here.
template <class Work>
[[gnu::always_inline]] inline bool run_as_body(Work&& body) {
    BodyRun b = body_begin();
    bool done;
    try {
        done = body();
    } catch (...) {
        interp::library_frames = b.outer;
        throw;
    }
    return body_end(b, done);
}

}  // namespace vyx::compiled
