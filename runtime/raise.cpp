/*
 * Turns an error into a VyxError and throws it, calling the installed hooks in a fixed order: the
 * frame hook first, then the hooks that make or hold the value, then the tracer, and finally
 * leave, which may jump straight to the catcher so the throw only runs when it returns.
 */
#include "runtime/raise.h"

#include "runtime/fatal.h"

namespace vyx {

void (*error_raised_hook)(const VyxError& e) = nullptr;
void (*before_raise_hook)() = nullptr;
RaiseHooks raise_hooks = {};
uint32_t opaque_frames = 0;

[[noreturn]] void raise_error(err::Id id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    if (before_raise_hook) before_raise_hook();
    VyxError e{id, {}, Cell{TYPE_NONE, 0, 0, 0}};
    const Cell* args[3] = {arg1, arg2, arg3};
    // A null argument becomes a none! cell, so all three slots are always filled.
    for (int i = 0; i < 3; i++) e.args[i] = args[i] ? *args[i] : Cell{TYPE_NONE, 0, 0, 0};
    // Tried before attach_value so that the catcher, not the raise, makes the error! value when it
    // can.
    if (raise_hooks.leave_unmade) raise_hooks.leave_unmade(e);
    if (raise_hooks.attach_value) raise_hooks.attach_value(e);
    if (raise_hooks.hold) raise_hooks.hold(e);
    if (error_raised_hook) error_raised_hook(e);
    if (raise_hooks.leave) raise_hooks.leave();
    throw e;
}

[[noreturn]] void raise_error_value(const Cell* error, bool skip_top) {
    // error! values exist only once the error module has installed its hooks.
    if (!raise_hooks.to_raised) fatal_error(FATAL_ASSERTION);
    if (before_raise_hook) before_raise_hook();
    VyxError e = raise_hooks.to_raised(error);
    if (raise_hooks.hold) raise_hooks.hold(e);
    raise_hooks.note_raise(&e.value, skip_top);
    if (error_raised_hook) error_raised_hook(e);
    if (raise_hooks.leave) raise_hooks.leave();
    throw e;
}

}  // namespace vyx
