#include "terminal/modes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "runtime/console_output.h"
#include "runtime/platform/platform.h"

namespace vyx::term {

ScreenHooks screen_hooks;

namespace {

struct State {
    int in = 0;
    int out = 1;
    bool set_up = false;
    termios saved{};
    bool cursor_hidden = false;
    bool mouse_on = false;
    bool alt_screen = false;
    int columns = 80;
    int rows = 24;
    struct sigaction old_winch {};
};
State st;
volatile sig_atomic_t resize_signalled = 0;

bool output_is_terminal() { return ::isatty(st.out) == 1; }

// Signal-safe: plain write(2), going on after short writes and EINTR.
void write_raw(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(st.out, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void on_winch(int) { resize_signalled = 1; }

constexpr char MOUSE_ON[] = "\033[?1000h\033[?1003h\033[?1015h\033[?1006h";
constexpr char MOUSE_OFF[] = "\033[?1000l\033[?1003l\033[?1015l\033[?1006l";

}  // namespace

void set_terminal_fds(int in, int out) {
    st.in = in;
    st.out = out;
}

int input_fd() { return st.in; }

void write_sequence(const char* bytes, size_t n) {
    if (!output_is_terminal()) return;
    flush_output();
    write_raw(bytes, n);
}

void set_private_mode(int n) {
    char b[24];
    int k = std::snprintf(b, sizeof b, "\033[?%dh", n);
    write_sequence(b, size_t(k));
}

void reset_private_mode(int n) {
    char b[24];
    int k = std::snprintf(b, sizeof b, "\033[?%dl", n);
    write_sequence(b, size_t(k));
}

void request_cursor_position() {
    if (::isatty(st.in) != 1) return;
    write_sequence("\033[6n", 4);
}

void enter_alt_screen() {
    set_private_mode(1049);
    write_sequence("\033[2J", 4);
    st.alt_screen = true;
}

void leave_alt_screen() {
    reset_private_mode(1049);
    st.alt_screen = false;
}

void enable_mouse_tracking() {
    write_sequence(MOUSE_ON, sizeof MOUSE_ON - 1);
    st.mouse_on = true;
}

void disable_mouse_tracking() {
    write_sequence(MOUSE_OFF, sizeof MOUSE_OFF - 1);
    st.mouse_on = false;
}

void hide_cursor() {
    if (st.cursor_hidden) return;
    reset_private_mode(25);
    st.cursor_hidden = true;
}

void show_cursor() {
    if (!st.cursor_hidden) return;
    set_private_mode(25);
    st.cursor_hidden = false;
}

void cursor_down(int n) {
    if (n < 1) return;
    char b[24];
    int k = std::snprintf(b, sizeof b, "\033[%dB", n);
    write_sequence(b, size_t(k));
}

void setup_terminal() {
    if (!st.set_up && ::isatty(st.in) == 1 && ::tcgetattr(st.in, &st.saved) == 0) {
        termios raw = st.saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
        raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
        raw.c_lflag |= ISIG;
        // Ctrl-C still interrupts; Ctrl-Z and Ctrl-\ reach the view as keys.
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;
        raw.c_cc[VQUIT] = _POSIX_VDISABLE;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        platform::set_view_restore(restore_everything);
        ::tcsetattr(st.in, TCSADRAIN, &raw);
        struct sigaction sa {};
        sa.sa_handler = on_winch;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGWINCH, &sa, &st.old_winch);
        on_resize();  // not set up yet: no resize event
        st.set_up = true;
    }
    bool full = screen_hooks.full_screen && screen_hooks.full_screen();
    if (!full) request_cursor_position();
}

void restore_terminal_modes() {
    if (!st.set_up) return;
    ::tcsetattr(st.in, TCSADRAIN, &st.saved);
    ::sigaction(SIGWINCH, &st.old_winch, nullptr);
    st.set_up = false;
}

bool terminal_set_up() { return st.set_up; }

void restore_everything() {
    if (!st.set_up) return;
    if (st.mouse_on) write_raw(MOUSE_OFF, sizeof MOUSE_OFF - 1);
    if (st.alt_screen) write_raw("\033[?1049l", 8);
    if (st.cursor_hidden) write_raw("\033[?25h", 6);
    st.mouse_on = st.alt_screen = st.cursor_hidden = false;
    ::tcsetattr(st.in, TCSADRAIN, &st.saved);
    st.set_up = false;
}

int console_size() {
    st.columns = 80;
    st.rows = 24;
    winsize ws{};
    if (::ioctl(st.out, TIOCGWINSZ, &ws) != 0 && ::ioctl(st.in, TIOCGWINSZ, &ws) != 0) return -1;
    if (ws.ws_col == 0 || ws.ws_row == 0) return -1;
    st.columns = ws.ws_col;
    st.rows = ws.ws_row;
    return 0;
}

int console_columns() { return st.columns; }
int console_rows() { return st.rows; }

bool take_resize_signal() {
    if (!resize_signalled) return false;
    resize_signalled = 0;
    return true;
}

void on_resize() {
    console_size();
    if (screen_hooks.resized) screen_hooks.resized(st.columns, st.rows, st.set_up);
}

void pause_for_print() {
    if (!st.set_up) return;
    if (screen_hooks.erase_inline_ui) screen_hooks.erase_inline_ui();
    if (screen_hooks.clear_frame_written) screen_hooks.clear_frame_written();
    flush_output();
    std::fflush(nullptr);
}

void resume_after_print() {
    if (!st.set_up) return;
    if (screen_hooks.mark_dirty) screen_hooks.mark_dirty();
    request_cursor_position();
}

}  // namespace vyx::term
