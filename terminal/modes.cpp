/*
 * Keeps the shared terminal state and sends every output-side escape sequence through
 * write_output. It hands the bytes to an installed sink, or else writes them to standard output
 * only when that is a terminal, after flushing buffered console output. The mode, screen, mouse
 * and cursor helpers all format their sequences and go through it.
 */
#include "terminal/modes.h"

#include <cstdio>

#include "runtime/console_output.h"
#include "runtime/platform/platform.h"

namespace vyx::gui {

TerminalState terminal;
void (*output_sink)(const char* bytes, size_t count) = nullptr;

void write_output(const char* bytes, size_t count) {
    if (output_sink) {
        output_sink(bytes, count);
        return;
    }
    int fd = output_fd();
    if (count == 0 || !platform::is_terminal(fd)) return;
    // A frame never lands inside a half-written print.
    flush_output();
    write_all(fd, bytes, count);
}

namespace {
void write_mode(int n, char final) {
    char buf[24];
    // For n = 1049 and 'h' this gives ESC [ ? 1049 h, eight bytes, well inside the buffer.
    int len = std::snprintf(buf, sizeof buf, "\033[?%d%c", n, final);
    write_output(buf, size_t(len));
}
}  // namespace

void set_private_mode(int n) { write_mode(n, 'h'); }
void reset_private_mode(int n) { write_mode(n, 'l'); }
void enter_alt_screen() {
    set_private_mode(1049);
    write_output("\033[2J", 4);
}
void leave_alt_screen() { reset_private_mode(1049); }

// Enable and disable walk the same list, so one undoes the other.
static const int MOUSE_MODES[] = {1000, 1003, 1015, 1006};
void enable_mouse_tracking() {
    for (int m : MOUSE_MODES) set_private_mode(m);
}
void disable_mouse_tracking() {
    for (int m : MOUSE_MODES) reset_private_mode(m);
}

void hide_cursor() {
    if (terminal.cursor_hidden) return;
    reset_private_mode(25);
    terminal.cursor_hidden = true;
}
void show_cursor() {
    if (!terminal.cursor_hidden) return;
    set_private_mode(25);
    terminal.cursor_hidden = false;
}

void cursor_down(int n) {
    // Counts below one write nothing, since a zero count in CSI B would still move one row.
    if (n < 1) return;
    char buf[24];
    int len = std::snprintf(buf, sizeof buf, "\033[%dB", n);
    write_output(buf, size_t(len));
}

int console_size() {
    // The defaults are written first, so a failed query leaves 80 x 24 in place.
    terminal.columns = 80;
    terminal.rows = 24;
    int32_t columns, rows;
    if (!platform::window_size(output_fd(), columns, rows)) return -1;
    terminal.columns = columns;
    terminal.rows = rows;
    return 0;
}

}  // namespace vyx::gui
