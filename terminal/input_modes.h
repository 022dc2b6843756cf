// Terminal modes while a view runs, the input side: raw input through the
// platform layer (which saves the settings and puts them back), mouse
// reporting, SIGWINCH, and stepping aside while ordinary output is printed.
// The output side (the write primitive, private modes, the cursor, the size)
// is modes.h's.
//
// Set-up happens only when standard input is a terminal. Everything it
// changes is undone by the view's part of the process's one terminal restore
// (platform::restore_terminal), so exit, a signal or a fatal error gives the
// terminal back too.
#pragma once

namespace vyx::gui {

// Raw input for the view (as the line editor has it, but with signals kept
// for Ctrl-C while Ctrl-Z and Ctrl-\ are ordinary keys); then, unless in
// full-screen mode, asks where the cursor is. Nothing is set up twice, and
// nothing when standard input is not a terminal.
void setup_terminal();
// Gives the terminal its settings back, when set up.
void restore_terminal_modes();
bool terminal_set_up();
// The full restore: mouse off, main screen, cursor shown, terminal settings back; safe
// inside a signal handler.
void restore_everything();

// Awaits a little the answers to cursor requests still on their way, which
// would reach the shell or the line editor as typed text, and drops them
// with what else was typed meanwhile. Safe inside a signal handler.
void drop_late_reports();

void enable_mouse();
void disable_mouse();
bool mouse_enabled();
// "\033[6n", only when standard input and output are terminals.
void request_cursor_position();

// A window size change was signalled since the last call.
bool take_resize_signal();
// Reads the size and tells the screen: the first screen face's size, and,
// once set up, the windows.
void on_resize();
// Tells the view engine of a new size (the backend's start installs it).
extern void (*screen_resized)(int columns, int rows);

// Print hooks: the UI steps aside for printed text and comes back below it
// (a full-screen view leaves the alternate screen for the print, so the text
// is kept on the main screen, and comes back after it).
void pause_for_print();
void resume_after_print();
// Input hooks: a line read while a view is up (`ask` in an actor) gets the
// terminal as the console has it, the UI stepped aside; then the view takes
// the terminal back and is drawn again below what was written.
void pause_for_input();
void resume_after_input();

// Tests: the descriptor of input (0 by default).
void set_input_fd(int fd);
int input_fd();

}  // namespace vyx::gui
