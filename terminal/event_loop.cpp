#include "terminal/event_loop.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "evaluator/interpreter.h"
#include "runtime/console_output.h"
#include "terminal/input_modes.h"
#include "terminal/modes.h"

namespace vyx::gui {

int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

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
    vyx::flush_output();  // what was printed is seen while the loop waits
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

void EventLoop::bring_up() {
    setup_terminal();
    if (hooks.begin_screen) hooks.begin_screen();
    bool wanted = hooks.mouse_wanted && hooks.mouse_wanted();
    if (wanted != mouse_enabled()) {
        if (wanted)
            enable_mouse();
        else
            disable_mouse();
    }
}

void EventLoop::tear_down() {
    if (hooks.move_below_ui) hooks.move_below_ui();
    if (mouse_enabled()) disable_mouse();
    if (hooks.end_screen) hooks.end_screen();
    show_cursor();
    drop_late_reports();
    restore_terminal_modes();
    poll_input(false);
    // What was read and not yet told apart (an ESC that could begin Alt and
    // a key) is not the next view's.
    decoder_.reset();
    if (hooks.release_windows) hooks.release_windows();
}

bool EventLoop::no_keys_can_come() {
    if (!input_closed_ && input_tty_) return false;
    if (timers_.size() > 0) return false;
    // Only a timer could close the window now: with none, waiting would
    // never end.
    static constexpr char kLine[] = "view: input is not a terminal and no timer runs: not waiting for the window\n";
    vyx::flush_output();
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    return true;
}

bool EventLoop::do_events(bool no_wait) {
    const int32_t entry = level_;
    if (!no_wait) ++level_;
    ++running_;
    check_input();
    // The loop that finds the terminal in its own modes shares them; the
    // first one to draw (a no-wait round too) sets them up, so that a window
    // shown without waiting is drawn and a blocking loop after it as well.
    const bool was_up = terminal_set_up();
    if (!was_up) {
        bring_up();
        last_round_ = clock_ms();
    } else if (!no_wait) {
        decoder_.reset();
    }

    bool found = false;
    // The first round of a window's loop draws at once: the frame's wait
    // comes after its first picture, not before it.
    int32_t work = was_up ? 0 : kFrameMs;
    for (;;) {
        if (take_resize_signal()) on_resize();
        // Input was pending in this round: new bytes, or bytes held from the
        // last one (a lone Escape is decoded a round after it came).
        found = poll_input(true) > 0 || decoder_.pending() > 0;
        if (no_wait && !found) {
            if (hooks.flush_screen) hooks.flush_screen();
            break;
        }
        if (!no_wait && no_keys_can_come()) {
            level_ = entry;
            break;
        }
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
        // Ctrl-C asked for a halt: the loop leaves at once, and the code
        // that ran it halts at its next step, the windows closing on the way
        // out as for a halt in an actor.
        if (!no_wait && (interp::poll_word.load(std::memory_order_relaxed) & interp::POLL_HALT)) level_ = entry;
        // With no window left no loop has anything to wait on, whichever
        // order the windows went in: a window under a nested one that closed
        // first spent its level on the loop above it.
        if (!no_wait && hooks.window_count && hooks.window_count() == 0) level_ = entry;
        if (no_wait || level_ <= entry) break;
    }
    --running_;

    const int windows = hooks.window_count ? hooks.window_count() : 0;
    if (!no_wait && entry > 0) {
        // A nested loop leaves the terminal to the loop below it.
        poll_input(false);
        decoder_.reset();
    } else if (!no_wait && was_up && windows > 0) {
        // Windows shown without waiting stay up, as they were before this
        // loop: they are given back when the last one closes.
        decoder_.reset();
    } else if (!no_wait) {
        tear_down();
    } else if (windows == 0) {
        give_back();
    }
    return found;
}

void EventLoop::give_back() {
    if (terminal_set_up()) {
        tear_down();
        return;
    }
    // Nothing was drawn (no terminal, or a window that failed half made), or
    // the console took the terminal meanwhile and left the UI already: what
    // the windows held goes all the same.
    if (hooks.end_screen) hooks.end_screen();
    if (hooks.release_windows) hooks.release_windows();
}

void EventLoop::windows_closed() {
    if (level_ > 0 || running_ > 0) return;
    if (hooks.window_count && hooks.window_count() > 0) return;
    give_back();
}

void EventLoop::wait_events() {
    if (terminal_set_up()) do_events(true);
}

}  // namespace vyx::gui
