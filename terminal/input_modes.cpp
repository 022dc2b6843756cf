#include "terminal/input_modes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "runtime/console_output.h"
#include "runtime/platform/platform.h"
#include "terminal/modes.h"
#include "terminal/widgets.h"

namespace vyx::term {

void (*screen_resized)(int columns, int rows) = nullptr;

namespace {

int in_fd = 0;
termios saved{};
bool mouse_on = false;
struct sigaction old_winch {};
volatile sig_atomic_t resize_signalled = 0;

// Signal-safe: plain write(2), going on after short writes and EINTR.
void write_raw(const char* p, size_t n) {
    int fd = output_fd();
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void on_winch(int) { resize_signalled = 1; }

constexpr char MOUSE_OFF[] = "\033[?1000l\033[?1003l\033[?1015l\033[?1006l";

}  // namespace

void set_input_fd(int fd) { in_fd = fd; }
int input_fd() { return in_fd; }

void request_cursor_position() {
    if (::isatty(in_fd) == 1) gui::request_cursor_position();
}

void enable_mouse() {
    gui::enable_mouse_tracking();
    mouse_on = true;
}

void disable_mouse() {
    gui::disable_mouse_tracking();
    mouse_on = false;
}

void setup_terminal() {
    if (!gui::terminal.set_up && ::isatty(in_fd) == 1 && ::tcgetattr(in_fd, &saved) == 0) {
        termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
        raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
        raw.c_lflag |= ISIG;
        // Ctrl-C still interrupts; Ctrl-Z and Ctrl-\ reach the view as keys.
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;
        raw.c_cc[VQUIT] = _POSIX_VDISABLE;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        platform::set_view_restore(restore_everything);
        ::tcsetattr(in_fd, TCSADRAIN, &raw);
        struct sigaction sa {};
        sa.sa_handler = on_winch;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGWINCH, &sa, &old_winch);
        on_resize();  // not set up yet: no resize event
        gui::terminal.set_up = true;
    }
    if (!gui::backend.full_screen) request_cursor_position();
}

void restore_terminal_modes() {
    if (!gui::terminal.set_up) return;
    ::tcsetattr(in_fd, TCSADRAIN, &saved);
    ::sigaction(SIGWINCH, &old_winch, nullptr);
    gui::terminal.set_up = false;
}

bool terminal_set_up() { return gui::terminal.set_up; }

void restore_everything() {
    if (!gui::terminal.set_up) return;
    // Leaving in the middle of an inline view (quit in an actor, a signal):
    // what comes next starts on the line below the view, as when it closes.
    if (!gui::backend.alt_screen && gui::backend.frame_written) {
        char buf[24];
        size_t n = 0;
        int down = gui::backend.caret_row > 0 ? gui::screen.height - gui::backend.previous_ui_height : 0;
        if (down > 0) {
            char digits[12];
            size_t d = 0;
            for (; down > 0 && d < sizeof digits; down /= 10) digits[d++] = char('0' + down % 10);
            buf[n++] = '\033';
            buf[n++] = '[';
            while (d > 0) buf[n++] = digits[--d];
            buf[n++] = 'B';
        }
        buf[n++] = '\r';
        buf[n++] = '\n';
        write_raw(buf, n);
    }
    if (mouse_on) write_raw(MOUSE_OFF, sizeof MOUSE_OFF - 1);
    if (gui::backend.alt_screen) write_raw("\033[?1049l", 8);
    if (gui::terminal.cursor_hidden) write_raw("\033[?25h", 6);
    ::tcsetattr(in_fd, TCSADRAIN, &saved);
    gui::terminal.set_up = false;
}

bool take_resize_signal() {
    if (!resize_signalled) return false;
    resize_signalled = 0;
    return true;
}

void on_resize() {
    gui::console_size();
    if (screen_resized) screen_resized(gui::terminal.columns, gui::terminal.rows);
    if (gui::terminal.set_up) gui::send_resize_event(gui::terminal.columns, gui::terminal.rows);
}

void pause_for_print() {
    if (!gui::terminal.set_up) return;
    gui::erase_inline_ui();
    gui::backend.frame_written = false;
    flush_output();
    std::fflush(nullptr);
}

void resume_after_print() {
    if (!gui::terminal.set_up) return;
    gui::backend.dirty = true;
    request_cursor_position();
}

}  // namespace vyx::term
