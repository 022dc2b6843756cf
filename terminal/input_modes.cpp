#include "terminal/input_modes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "runtime/console_output.h"
#include "runtime/platform/platform.h"
#include "terminal/modes.h"
#include "terminal/widgets.h"

namespace vyx::gui {

void (*screen_resized)(int columns, int rows) = nullptr;

namespace {

int in_fd = 0;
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

int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How long the terminal's answers to cursor requests are awaited at most.
constexpr int64_t kReportWaitMs = 250;

constexpr char MOUSE_OFF[] = "\033[?1000l\033[?1003l\033[?1015l\033[?1006l";

}  // namespace

void drop_late_reports() {
    // Signal-safe: poll(2), read(2) and clock_gettime(2) only.
    const int64_t end = now_ms() + kReportWaitMs;
    char bytes[256];
    while (terminal.reports_answered < terminal.reports_asked) {
        const int64_t left = end - now_ms();
        if (left <= 0) break;
        pollfd p{in_fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(in_fd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++)
            if (bytes[i] == 'R') ++terminal.reports_answered;
    }
    terminal.reports_answered = terminal.reports_asked;
}

void set_input_fd(int fd) { in_fd = fd; }
int input_fd() { return in_fd; }

void request_cursor_position() {
    if (::isatty(in_fd) != 1) return;
    write_output("\033[6n", 4);
    ++terminal.reports_asked;
}

bool mouse_enabled() { return mouse_on; }

void enable_mouse() {
    enable_mouse_tracking();
    mouse_on = true;
}

void disable_mouse() {
    disable_mouse_tracking();
    mouse_on = false;
}

void setup_terminal() {
    if (!terminal.set_up && ::isatty(in_fd) == 1) platform::set_view_restore(restore_everything);
    // Ctrl-C still interrupts; Ctrl-Z and Ctrl-\ reach the view as keys.
    if (!terminal.set_up && ::isatty(in_fd) == 1 && platform::raw_mode_on(in_fd, true)) {
        struct sigaction sa {};
        sa.sa_handler = on_winch;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGWINCH, &sa, &old_winch);
        on_resize();  // not set up yet: no resize event
        terminal.set_up = true;
    }
    if (!backend.full_screen) request_cursor_position();
}

void restore_terminal_modes() {
    if (!terminal.set_up) return;
    platform::raw_mode_off();
    ::sigaction(SIGWINCH, &old_winch, nullptr);
    terminal.set_up = false;
}

bool terminal_set_up() { return terminal.set_up; }

void restore_everything() {
    if (!terminal.set_up) return;
    // Leaving in the middle of an inline view (quit in an actor, a signal):
    // what comes next starts on the line below the view, as when it closes.
    if (!backend.alt_screen && backend.frame_written) {
        char buf[24];
        size_t n = 0;
        int down = backend.caret_row > 0 ? screen.height - backend.previous_ui_height : 0;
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
    if (backend.alt_screen) write_raw("\033[?1049l", 8);
    if (terminal.cursor_hidden) write_raw("\033[?25h", 6);
    drop_late_reports();
    platform::raw_mode_off();
    // What comes back later (a loop after the console took the terminal)
    // starts afresh below what was written.
    mouse_on = false;
    backend.alt_screen = false;
    backend.frame_written = false;
    backend.previous_ui_height = 0;
    terminal.cursor_hidden = false;
    terminal.set_up = false;
}

bool take_resize_signal() {
    if (!resize_signalled) return false;
    resize_signalled = 0;
    return true;
}

void on_resize() {
    console_size();
    if (screen_resized) screen_resized(terminal.columns, terminal.rows);
    if (terminal.set_up) send_resize_event(terminal.columns, terminal.rows);
}

namespace {
// A print while a full-screen view is up: the text goes to the main screen
// (where it stays once the view ends), and the view comes back after it.
bool printing_beside = false;
// The terminal given to the line editor while an actor reads a line: what
// to bring back.
bool input_paused = false, paused_mouse = false;
}  // namespace

void pause_for_print() {
    if (!terminal.set_up) return;
    if (backend.alt_screen) {
        end_screen();
        printing_beside = true;
    } else {
        erase_inline_ui();
    }
    backend.frame_written = false;
    flush_output();
    std::fflush(nullptr);
}

void resume_after_print() {
    if (!terminal.set_up) return;
    if (printing_beside) {
        printing_beside = false;
        begin_screen();
    }
    backend.dirty = true;
    if (!backend.full_screen) request_cursor_position();
}

void pause_for_input() {
    if (!terminal.set_up) return;
    pause_for_print();
    printing_beside = false;  // the view comes back with the terminal
    paused_mouse = mouse_on;
    if (mouse_on) disable_mouse();
    show_cursor();
    drop_late_reports();
    restore_terminal_modes();
    input_paused = true;
}

void resume_after_input() {
    if (!input_paused) return;
    input_paused = false;
    setup_terminal();
    begin_screen();
    if (paused_mouse) enable_mouse();
    backend.dirty = true;
}

}  // namespace vyx::gui
