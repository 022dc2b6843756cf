// The terminal's way back. Code that changes the terminal's modes (the line
// editor's raw mode, a view's screen modes) registers a function that puts
// them back; every way out of the process runs them, last registered first:
// a normal end and `quit` (through exit), a fatal runtime error, and SIGINT,
// SIGTERM and SIGHUP before the process dies by the signal.
//
// The functions run inside signal handlers too: they may only use
// async-signal-safe calls (write, tcsetattr) on state set up beforehand, and
// must do nothing when there is nothing to put back.
#pragma once

namespace vyx {

using TerminalRestore = void (*)();

// Registers fn once (a second registration of the same function is
// ignored); at most 8 functions.
void add_terminal_restore(TerminalRestore fn);
// Runs every registered function, last registered first.
void restore_terminal();

}  // namespace vyx
