// Protected evaluation: the one way the runtime catches a raised error.
//
// A Guard notes all interpreter state when it is made: the frame top, the
// argument and value tops, any pending exit and where a throw began, the
// blocks under evaluation, the tracing switches and the cycle stack. When
// the code run under it raises, it puts every piece back, giving each
// function context above the saved frame top its saved values, so that no
// word bound to an abandoned call can reach the cells of a later one.
//
// Guards nest, innermost first. A raised error is held by the innermost
// guard from the moment it is raised, and the guard that catches it keeps it
// for as long as that guard lives, whatever is raised after: the collector
// marks both there.
//
// A guard made to jump (try's) is reached without unwinding: when no frame
// pushed since it counts itself opaque (opaque_frames, runtime/raise.h), the
// raise goes there by longjmp. Everything the frames between would have
// undone is state the guard restores, so none of them may have a cleanup or
// a catch: scripts/check_jump_path.py reads the executable's unwind data for
// the functions on that path (evaluator/jump_path.txt) and fails on any that
// has one. A function with cleanups or catches that may run code which raises
// counts itself opaque while that code runs, and the raise then unwinds as
// a C++ throw.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <new>
#include <utility>

#include "evaluator/interpreter.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace vyx::protect {

// The guard's jump: the compiler's own (the frame, stack pointer and resume
// address; the function that sets it keeps every register it needs in its
// frame), a few instructions where the C library's saves and checks every
// register and the signal mask's flag. The sanitized build keeps the
// library's, whose jump the address sanitizer follows to clean the stack it
// leaves.
#if defined(__SANITIZE_ADDRESS__)
using JumpBuffer = std::jmp_buf;
#define VYX_SET_JUMP(b) setjmp(b)
#define VYX_JUMP(b) std::longjmp(b, 1)
#else
using JumpBuffer = void*[5];
#define VYX_SET_JUMP(b) __builtin_setjmp(b)
#define VYX_JUMP(b) __builtin_longjmp(b, 1)
#endif

struct State {
    stack::Frame* frame_top;
    Cell* arguments;
    Cell* top;
    uint32_t thrown;
    uint32_t throw_origin;
    interp::Running* running;
    bool tracing;
    bool trace_requested;
    uint32_t cycles;
    uint32_t library_frames;
    uint32_t opaque;
    uint32_t held;   // decoded records held (decoded::held_depth)
    uint32_t roots;  // collector root scopes open
    uint32_t lean_blocked;  // see interp::lean_blocked

    [[gnu::always_inline]] static State save() {
        return State{stack::frame_top,     stack::arguments,    stack::top,
                     stack::thrown,        stack::throw_origin, interp::running,
                     interp::tracing,      interp::trace_requested,
                     cycle_depth(),        interp::library_frames, opaque_frames,
                     decoded::held_depth(), collector::root_scope_depth(), interp::lean_blocked};
    }
    // Back to the saved state; frame records above the saved top are left
    // as they are (an error's call stack is read from them afterwards).
    void restore() const;
};

// Guard::run's work written out in the function that uses it (a jump's
// target must be a frame that stays: the compiler inlines no function that
// sets one): runs the statement after `done` under guard `g`, `done` set to
// whether it ended normally. The statement must not leave by break or
// continue.
#define VYX_GUARDED(g, done, ...)                        \
    do {                                                 \
        if ((g).jumps()) {                               \
            if (VYX_SET_JUMP((g).jump_buffer())) {       \
                (g).jumped();                            \
                done = false;                            \
                break;                                   \
            }                                            \
            (g).arm();                                   \
        }                                                \
        try {                                            \
            __VA_ARGS__;                                 \
            (g).ended();                                 \
            done = true;                                 \
        } catch (const ::vyx::VyxError& guarded_error) { \
            (g).thrown(guarded_error);                   \
            done = false;                                \
        } catch (const std::bad_alloc&) {                \
            (g).refused();                               \
            done = false;                                \
        }                                                \
    } while (0)

class Guard;
// The innermost guard, null when none.
extern Guard* innermost;
// The innermost guard when a raise would go there by a jump now, else null.
Guard* jump_target();
// Holds a raise's error at the jump target, its value unmade and what the
// raise noted kept for the making, and jumps there.
[[noreturn]] void leave_unmade(const VyxError& e, const Cell notes[3]);

enum Reach : bool { UNWOUND = false, JUMPED_TO = true };

class Guard {
public:
    [[gnu::always_inline]] explicit Guard(Reach reach = UNWOUND)
        : saved_(State::save()), outer_(innermost), reach_(reach) {
        innermost = this;
    }
    [[gnu::always_inline]] ~Guard() { innermost = outer_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Runs body. True when it ended normally (a pending exit included);
    // false when it raised an error: the state is then restored and the
    // error is held here.
    template <class Body>
    [[gnu::noinline]] bool run(Body&& body) {
        bool done;
        VYX_GUARDED(*this, done, std::forward<Body>(body)());
        return done;
    }

    // The pieces VYX_GUARDED strings together, for a caller that sets the
    // jump in its own machine frame.
    bool jumps() const { return reach_ == JUMPED_TO; }
    JumpBuffer& jump_buffer() { return jump_; }
    void arm() { armed_ = true; }
    void ended() { armed_ = false; }
    void jumped() {
        armed_ = false;
        caught(held_);
    }
    void thrown(const VyxError& e) {
        armed_ = false;
        caught(e);
    }
    void refused() {
        armed_ = false;
        // The system refused memory to a helper of the C++ library: the
        // state goes back to what it was here, and the error is the one
        // a refused allocation of the runtime's own raises.
        caught_refused_memory();
    }

    // Raises the caught error again, towards the next guard out.
    [[noreturn]] void rethrow();

    // The error caught, and its error! value (none! when it has none).
    const VyxError& error() const { return caught_ ? error_ : no_error(); }
    const Cell* value() const { return &error().value; }
    const State& saved() const { return saved_; }
    // A raise that jumped here may have left its error! value to be made
    // here (leave_unmade): error() then carries none! as its value until
    // error_made() makes it from what the raise noted. A catcher that only
    // asks whether an error was raised never makes it.
    bool unmade() const { return unmade_; }
    const VyxError& error_made();

private:
    friend void hold(const VyxError& e);
    friend void leave();
    friend void leave_unmade(const VyxError& e, const Cell notes[3]);
    friend Guard* jump_target();
    friend void mark_roots();
    void caught(const VyxError& e);
    void caught_refused_memory();

    static const VyxError& no_error();

    // The two errors are written only when they are had (most guards never
    // catch anything): each one's flag says whether it has been.
    State saved_;
    VyxError held_;   // the last error raised under this guard, in flight
    VyxError error_;  // the error it caught
    Guard* outer_;
    bool holds_ = false;
    bool caught_ = false;
    bool unmade_ = false;  // the error's value waits in notes_
    Reach reach_;
    bool armed_ = false;  // run() is on the machine stack, its jump_ set
    JumpBuffer jump_;
    Cell notes_[3];  // near, where and stack of a raise that left its value unmade
};

// The raise gives its error to the innermost guard (or, with none, to a
// process-wide cell) before it leaves.
void hold(const VyxError& e);
// Then, when the innermost guard is reached by a jump and nothing opaque was
// pushed since it was set, goes there; else returns, and the raise throws.
void leave();
// Collector root: every guard's error.
void mark_roots();
// A fresh runtime: no error held from the last one (its values name nodes
// that mean nothing now).
void reset();

}  // namespace vyx::protect
