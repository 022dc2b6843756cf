#include "terminal/event_loop.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "terminal/input_modes.h"
#include "terminal/modes.h"

namespace vyx::term {

int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// How long the end of a view waits for cursor reports still on their way.
constexpr int32_t kReportWaitMs = 250;

// Input that arrives after the windows are gone goes nowhere.
struct DropInput : InputSink {
    void key(int32_t, int32_t) override {}
    void mouse_button(int32_t, float, float, uint32_t) override {}
    void mouse_move(float, float, uint32_t) override {}
    void wheel(float, float, float, uint32_t) override {}
};

void sleep_ms(int32_t ms) {
    timespec left{ms / 1000, long(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void EventLoop::check_input() {
    errno = 0;
    input_tty_ = ::isatty(input_fd()) == 1;
    // A terminal that hung up answers EIO: nothing will come from it.
    if (!input_tty_ && errno == EIO) input_closed_ = true;
}

int EventLoop::poll_input(bool process) {
    int fd = input_fd();
    if (input_closed_ || !input_tty_) return 0;
    int total = 0;
    uint8_t bytes[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (!(p.revents & POLLIN)) {
            // Hang-up or an error without data: nothing will come any more.
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) input_closed_ = true;
            break;
        }
        ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            input_closed_ = true;
            break;
        }
        if (process) decoder_.append(bytes, size_t(n));
        total += int(n);
        if (size_t(n) < sizeof bytes) break;
    }
    return total;
}

void EventLoop::wait_input(int32_t ms) {
    if (ms <= 0) return;
    int fd = input_fd();
    if (input_closed_ || !input_tty_) {
        sleep_ms(ms);
        return;
    }
    int64_t end = monotonic_ms() + ms;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, ms);
        if (r >= 0 || errno != EINTR) return;
        ms = int32_t(end - monotonic_ms());
        if (ms <= 0) return;
    }
}

bool EventLoop::do_events(bool no_wait) {
    const bool nested = no_wait || (hooks.window_count && hooks.window_count() > 1);
    const int32_t entry = level_;
    if (!no_wait) ++level_;
    check_input();
    if (!nested) {
        setup_terminal();
        if (hooks.begin_screen) hooks.begin_screen();
        bool wanted = hooks.mouse_wanted && hooks.mouse_wanted();
        if (wanted != mouse_on_) {
            mouse_on_ = wanted;
            if (wanted)
                enable_mouse();
            else
                disable_mouse();
        }
        last_round_ = clock_ms();
    } else if (!no_wait) {
        decoder_.reset();
    }

    bool found = false;
    // The first round of a window's loop draws at once: the frame's wait
    // comes after its first picture, not before it.
    int32_t work = nested ? 0 : kFrameMs;
    for (;;) {
        if (take_resize_signal()) on_resize();
        found = poll_input(true) > 0;
        if (no_wait && !found) break;
        if (work < kFrameMs) {
            wait_input(kFrameMs - work);
            // What woke the wait is decoded in this round, so its effect is
            // drawn in the next one rather than the one after.
            if (poll_input(true) > 0) found = true;
        }
        const int64_t start = clock_ms();
        int64_t step = start - last_round_;
        if (step < 0) step = 0;
        if (step > 0x7FFFFFFF) step = 0x7FFFFFFF;
        last_round_ = start;
        timers_.update(int32_t(step));
        if (hooks.flush_screen) hooks.flush_screen();
        decoder_.decode(delivery_);
        delivery_.advance_click_clock(int32_t(step));
        work = int32_t(clock_ms() - start);
        if (delivery_.depth() == 0 && hooks.end_of_round) hooks.end_of_round();
        if (no_wait || level_ <= entry) break;
    }

    if (nested) {
        if (!no_wait) {
            poll_input(false);
            decoder_.reset();
        }
    } else {
        if (hooks.move_below_ui) hooks.move_below_ui();
        if (mouse_on_) {
            disable_mouse();
            mouse_on_ = false;
        }
        if (hooks.end_screen) hooks.end_screen();
        gui::show_cursor();
        await_reports();
        restore_terminal_modes();
        poll_input(false);
        if (hooks.release_windows) hooks.release_windows();
    }
    return found;
}

void EventLoop::await_reports() {
    // A print just before the end asked where the cursor went; an answer
    // still on its way would reach the shell as typed text once the terminal
    // is back in its own modes. It is awaited a little, here, and dropped.
    DropInput drop;
    const int64_t end = monotonic_ms() + kReportWaitMs;
    while (input_tty_ && !input_closed_ && decoder_.reports_read < gui::terminal.reports_asked) {
        const int64_t left = end - monotonic_ms();
        if (left <= 0) break;
        wait_input(int32_t(left));
        if (poll_input(true) > 0) decoder_.decode(drop);
    }
    decoder_.reports_read = gui::terminal.reports_asked;
}

void EventLoop::wait_events() {
    if (terminal_set_up()) do_events(true);
}

}  // namespace vyx::term
