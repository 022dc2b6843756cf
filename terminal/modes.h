// Terminal modes while a view runs: the termios settings of standard input
// (saved at set-up and put back exactly at restore), the DEC private modes
// (alternate screen, mouse reporting, cursor visibility), the window size and
// SIGWINCH, and stepping aside while ordinary output is printed.
//
// Set-up happens only when standard input is a terminal; sequences are
// written only when standard output is one. Everything the modes change is
// undone by the view's part of the process's one terminal restore
// (platform::restore_terminal), so exit, a signal or a fatal error gives the
// terminal back too.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vyx::term {

// Bytes to standard output, whole, after the console's buffered text. Nothing
// when standard output is not a terminal.
void write_sequence(const char* bytes, size_t n);

void set_private_mode(int n);
void reset_private_mode(int n);
// "\033[6n", only when standard input and output are terminals.
void request_cursor_position();
void enter_alt_screen();
void leave_alt_screen();
void enable_mouse_tracking();
void disable_mouse_tracking();
void hide_cursor();
void show_cursor();
void cursor_down(int n);

// Raw input for the view (as the line editor sets it, but with signals kept
// for Ctrl-C while Ctrl-Z and Ctrl-\ are ordinary keys). Nothing when set
// up already or when standard input is not a terminal.
void setup_terminal();
// Puts the saved termios back, when set up.
void restore_terminal_modes();
bool terminal_set_up();
// The full restore: mouse off, main screen, cursor shown, termios back; safe
// inside a signal handler.
void restore_everything();

// The window size into the terminal state: 0, or -1 when it fell back to
// 80 x 24.
int console_size();
int console_columns();
int console_rows();

// A window size change was signalled since the last call.
bool take_resize_signal();

// Print hooks: the UI steps aside for printed text and comes back below it.
void pause_for_print();
void resume_after_print();

// What the screen code does around the modes; each may be left null.
struct ScreenHooks {
    void (*erase_inline_ui)() = nullptr;
    void (*clear_frame_written)() = nullptr;
    void (*mark_dirty)() = nullptr;
    bool (*full_screen)() = nullptr;
    // The new size: for the first screen face, and, once set up, the windows.
    void (*resized)(int columns, int rows, bool set_up) = nullptr;
};
extern ScreenHooks screen_hooks;

// Reads the size and tells the screen code.
void on_resize();

// Tests: the descriptors used for input and output (0 and 1 by default).
void set_terminal_fds(int in, int out);
int input_fd();

}  // namespace vyx::term
