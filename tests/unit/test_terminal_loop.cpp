// The terminal event loop over a pseudo-terminal: modes set up and given back
// byte for byte, nested loops, timers against a clock the test drives, a
// pipe on standard input, end of input, and SIGTERM in the middle of a view.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "runtime/console_output.h"
#include "terminal/event_loop.h"
#include "terminal/input_modes.h"
#include "terminal/modes.h"
#include "terminal/widgets.h"
#include "terminal_events.h"

using namespace vyx::gui;
namespace gui = vyx::gui;
using vyx::test::Recorder;

namespace {

struct Pty {
    int master = -1, slave = -1;
    Pty() {
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 30;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    std::string drain(int wait_ms = 0) {
        std::string out;
        char b[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) break;
            ssize_t n = read(master, b, sizeof b);
            if (n <= 0) break;
            out.append(b, size_t(n));
        }
        return out;
    }
};

// One loop with timers whose callback the test sets, its events recorded.
struct Loop {
    Recorder rec;
    InputDecoder input;
    static inline std::function<void(Widget*)> on_time;
    Timers timers{[](Widget* w) { on_time(w); }};
    Delivery delivery{rec};
    EventLoop loop{input, timers, delivery};
    static inline int windows = 1;
    static inline bool mouse = false;
    static inline int64_t now = 0;
    static inline int64_t tick = 0;
    static inline int rounds = 0;

    Loop() {
        windows = 1;
        mouse = false;
        now = 1000;
        tick = 0;
        rounds = 0;
        rec.delivery = &delivery;
        loop.hooks.window_count = [] { return windows; };
        loop.hooks.mouse_wanted = [] { return mouse; };
        loop.hooks.end_of_round = [] {
            ++rounds;
            now += tick;
        };
        if (tick >= 0) loop.clock_ms = [] { return now; };
    }
    // Leaves the loop from a timer after n firings of it.
    void quit_after(int n) {
        static int left;
        static EventLoop* l;
        left = n;
        l = &loop;
        on_time = [](Widget*) {
            if (--left == 0) l->post_quit();
        };
        static Widget widget;
        timers.add_timer(&widget, 1);
    }
};

// Input from `in`, output (sequences, frames) to `out`.
void use_fds(int in, int out) {
    set_input_fd(in);
    vyx::set_output_fd(out);
}

bool same_termios(const termios& a, const termios& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(TerminalLoop, SetsUpModesAndGivesThemBackExactly) {
    Pty pty;
    use_fds(pty.slave, pty.slave);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

    Loop l;
    Loop::tick = 33;
    Loop::mouse = true;
    termios during{};
    bool set_up_during = false;
    static Widget widget;
    static int left;
    left = 3;
    static Loop* self;
    self = &l;
    Loop::on_time = [&](Widget*) {
        tcgetattr(pty.slave, &during);
        set_up_during = terminal_set_up();
        if (--left == 0) self->loop.post_quit();
    };
    l.timers.add_timer(&widget, 1);
    EXPECT_FALSE(l.loop.do_events(false));
    EXPECT_EQ(l.loop.level(), 0);
    // The clock stands still until the first round ends: the timer of 1 ms
    // fires from the second round on.
    EXPECT_EQ(Loop::rounds, 4);

    EXPECT_TRUE(set_up_during);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_iflag & ICRNL);
    EXPECT_TRUE(during.c_lflag & ISIG);  // Ctrl-C still ends the program
    EXPECT_EQ(during.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(during.c_cc[VQUIT], _POSIX_VDISABLE);

    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same_termios(before, after));
    EXPECT_FALSE(terminal_set_up());

    std::string out = pty.drain();
    EXPECT_EQ(out, "\033[6n\033[?1000h\033[?1003h\033[?1015h\033[?1006h\033[?1000l\033[?1003l\033[?1015l\033[?1006l");
    EXPECT_EQ(gui::terminal.columns, 100);
    EXPECT_EQ(gui::terminal.rows, 30);
    use_fds(0, 1);
}

TEST(TerminalLoop, NestedLoopsShareTheSetUp) {
    Pty pty;
    use_fds(pty.slave, pty.slave);
    termios before{};
    tcgetattr(pty.slave, &before);
    Loop l;
    Loop::tick = 33;
    static Loop* self;
    self = &l;
    static bool nested_ran, set_up_after_nested;
    nested_ran = set_up_after_nested = false;
    static Widget widget;
    Loop::on_time = [](Widget*) {
        if (!nested_ran) {
            nested_ran = true;
            Loop::windows = 2;  // a second window: its loop is nested
            static Widget inner;
            self->timers.add_timer(&inner, 1000000);
            Loop::on_time = [](Widget*) { self->loop.post_quit(); };
            self->loop.do_events(false);
            set_up_after_nested = terminal_set_up();
            Loop::windows = 1;
            self->loop.post_quit();
        }
    };
    l.timers.add_timer(&widget, 1);
    l.loop.do_events(false);
    EXPECT_TRUE(nested_ran);
    EXPECT_TRUE(set_up_after_nested);
    EXPECT_EQ(l.loop.level(), 0);
    termios after{};
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(same_termios(before, after));

    // A loop over a second window with no loop below it is the first to
    // draw: it sets the terminal up, and gives it back.
    pty.drain();
    Loop::windows = 2;
    static bool set_up_alone;
    Loop::on_time = [](Widget*) {
        set_up_alone = terminal_set_up();
        self->loop.post_quit();
    };
    termios mid{};
    l.loop.do_events(false);
    tcgetattr(pty.slave, &mid);
    EXPECT_TRUE(set_up_alone);
    EXPECT_TRUE(same_termios(before, mid));
    EXPECT_NE(pty.drain().find("\033[6n"), std::string::npos);
    use_fds(0, 1);
}

TEST(TerminalLoop, NoWaitRoundDrawsSetsUpAndGivesBackWhenTheLastWindowCloses) {
    Pty pty;
    use_fds(pty.slave, pty.slave);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    Loop l;
    static int flushes;
    flushes = 0;
    l.loop.hooks.flush_screen = [] { ++flushes; };
    bool fired = false;
    Loop::on_time = [&](Widget*) { fired = true; };
    static Widget widget;
    l.timers.add_timer(&widget, 0);
    // With nothing pending: drawn at once, no timer, no decoding, no wait;
    // the terminal stays set up for the window.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(l.loop.do_events(true));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 20);
    EXPECT_FALSE(fired);
    EXPECT_EQ(Loop::rounds, 0);
    EXPECT_EQ(flushes, 1);
    EXPECT_TRUE(terminal_set_up());

    // With a key pending, one round runs and delivers it: to the focus, a
    // window with no face, which only reacts itself.
    Widget* win = make_widget(nullptr);
    Recorder::watch(win);
    make_window(win);
    activate_window(backend.windows.back());
    l.rec.reactions.clear();
    ASSERT_EQ(write(pty.master, "k", 1), 1);
    usleep(20000);
    EXPECT_TRUE(l.loop.do_events(true));
    EXPECT_EQ(Loop::rounds, 1);
    EXPECT_EQ(l.rec.reactions, (std::vector<std::string>{"(unnamed) key"}));

    // A blocking loop over the window finds the terminal set up and leaves
    // it so while the window stays; its last window closed, it is given back.
    Loop::tick = 33;
    l.quit_after(2);
    l.loop.do_events(false);
    EXPECT_TRUE(terminal_set_up());
    Loop::windows = 0;
    l.loop.windows_closed();
    close_window(win);
    free_widget(win);
    EXPECT_FALSE(terminal_set_up());
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same_termios(before, after));
    use_fds(0, 1);
}

TEST(TerminalLoop, TimersAdvanceByTheMeasuredTime) {
    Pty pty;
    use_fds(pty.slave, pty.slave);
    Loop l;
    Loop::tick = 33;
    static std::vector<std::pair<int, char>> fired;
    fired.clear();
    static Widget fast, slow, stop;
    static Loop* self;
    self = &l;
    Loop::on_time = [](Widget* w) {
        if (w == &stop) {
            self->loop.post_quit();
            return;
        }
        fired.emplace_back(Loop::rounds + 1, w == &fast ? 'f' : 's');
    };
    l.timers.add_timer(&fast, 10);
    l.timers.add_timer(&slow, 100);
    l.timers.add_timer(&stop, 160);
    l.loop.do_events(false);
    // The clock stands still in the first round and moves 33 ms a round
    // after it: the 10 ms timer fires every round from the second on, once
    // a round; the 100 ms one on the round at 132 ms.
    EXPECT_EQ(fired, (std::vector<std::pair<int, char>>{{2, 'f'}, {3, 'f'}, {4, 'f'}, {5, 'f'}, {5, 's'}, {6, 'f'}}));

    // Short rounds of 5 ms reach 100 ms on the twenty-first round.
    fired.clear();
    Loop::rounds = 0;
    Loop::tick = 5;
    static Widget slow2;
    l.timers.remove_timer(&fast);
    l.timers.remove_timer(&slow);
    l.timers.add_timer(&slow2, 100);
    l.loop.do_events(false);  // `stop` (160 ms) ends it
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired[0], (std::pair<int, char>{21, 's'}));
    use_fds(0, 1);
}

// The loop that gives the terminal back forgets the input it holds: an ESC
// waiting to be told from Alt and a key (the second of Alt+Esc, say) would
// be the Esc key in the next view, and close it.
TEST(TerminalLoop, TheOutermostLoopLeavesNoInputBehind) {
    Pty pty;
    use_fds(pty.slave, pty.slave);
    Loop l;
    static Loop* self;
    self = &l;
    Loop::on_time = [](Widget*) { self->loop.post_quit(); };
    static Widget widget;
    l.timers.add_timer(&widget, 0);
    ASSERT_EQ(write(pty.master, "\033", 1), 1);
    usleep(20000);
    l.loop.do_events(false);
    EXPECT_EQ(Loop::rounds, 1);
    EXPECT_EQ(l.input.pending(), 0u);
    l.timers.remove_timer(&widget);
    use_fds(0, 1);
}

TEST(TerminalLoop, PipeOnStandardInputIsLeftAlone) {
    Pty pty;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "1 + 1\n", 6), 6);
    use_fds(p[0], pty.slave);
    Loop l;
    Loop::tick = 33;
    l.quit_after(3);
    EXPECT_FALSE(l.loop.do_events(false));
    EXPECT_FALSE(terminal_set_up());
    char b[16];
    EXPECT_EQ(read(p[0], b, sizeof b), 6);  // the console's line is still there
    EXPECT_EQ(pty.drain().find("\033[6n"), std::string::npos);
    close(p[0]);
    close(p[1]);
    use_fds(0, 1);
}

TEST(TerminalLoop, ResizeSignalReachesTheScreen) {
    Pty pty;
    use_fds(pty.slave, pty.slave);
    static int columns, rows;
    static bool was_set_up;
    columns = rows = 0;
    screen_resized = [](int c, int r) {
        columns = c;
        rows = r;
        was_set_up = terminal_set_up();
    };
    Loop l;
    Loop::tick = 33;
    static Widget widget;
    static int left;
    static Loop* self;
    self = &l;
    static int master;
    master = pty.master;
    left = 3;
    Loop::on_time = [](Widget*) {
        if (left == 3) {
            winsize ws{};
            ws.ws_col = 120;
            ws.ws_row = 40;
            ioctl(master, TIOCSWINSZ, &ws);
            raise(SIGWINCH);
        }
        if (--left == 0) self->loop.post_quit();
    };
    l.timers.add_timer(&widget, 1);
    l.loop.do_events(false);
    EXPECT_EQ(columns, 120);
    EXPECT_EQ(rows, 40);
    EXPECT_TRUE(was_set_up);
    screen_resized = nullptr;
    use_fds(0, 1);
}

TEST(TerminalLoop, ClosedTerminalDoesNotSpin) {
    Pty pty;
    use_fds(pty.slave, pty.slave);
    close(pty.master);
    pty.master = -1;
    Loop l;
    l.loop.clock_ms = monotonic_ms;
    // Measured from the fifth round to the thirty-fifth, set-up left out.
    static rusage r0, r1;
    static std::chrono::steady_clock::time_point t0, t1;
    static int round;
    static Loop* self;
    self = &l;
    round = 0;
    Loop::on_time = [](Widget*) {
        ++round;
        if (round == 5) {
            getrusage(RUSAGE_THREAD, &r0);
            t0 = std::chrono::steady_clock::now();
        } else if (round == 35) {
            getrusage(RUSAGE_THREAD, &r1);
            t1 = std::chrono::steady_clock::now();
            self->loop.post_quit();
        }
    };
    static Widget widget;
    l.timers.add_timer(&widget, 1);
    l.loop.do_events(false);
    double wall = std::chrono::duration<double>(t1 - t0).count();
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    double cpu = secs(r1.ru_utime) - secs(r0.ru_utime) + secs(r1.ru_stime) - secs(r0.ru_stime);
    EXPECT_TRUE(l.loop.input_closed());
    EXPECT_GT(wall, 0.9);
    // A loop that spins takes all of a processor; one that sleeps its frames
    // takes a fraction of a percent (bench/terminal_loop.py measures it on a
    // Release build), a few percent in a sanitized one on a busy machine.
    EXPECT_LT(cpu / wall, 0.05) << cpu << " s of CPU in " << wall << " s";
    use_fds(0, 1);
}

TEST(TerminalLoop, SigtermInAFullScreenViewGivesTheTerminalBack) {
    Pty pty;
    termios before{};
    tcgetattr(pty.slave, &before);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vyx::install_stop_signals();
        use_fds(pty.slave, pty.slave);
        gui::backend.full_screen = true;
        Loop l;
        Loop::mouse = true;
        l.loop.clock_ms = monotonic_ms;
        l.loop.hooks.begin_screen = [] {
            gui::begin_screen();
            gui::hide_cursor();
        };
        l.loop.do_events(false);  // until the signal
        _exit(3);
    }
    std::string seen;
    for (int i = 0; i < 200 && seen.find("\033[?1006h") == std::string::npos; ++i) seen += pty.drain(20);
    ASSERT_NE(seen.find("\033[?1049h\033[2J\033[?25l"), std::string::npos) << seen;
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    std::string after = pty.drain(50);
    EXPECT_NE(after.find("\033[?1000l\033[?1003l\033[?1015l\033[?1006l"), std::string::npos) << after;
    EXPECT_NE(after.find("\033[?1049l"), std::string::npos);
    EXPECT_NE(after.find("\033[?25h"), std::string::npos);
    termios now{};
    tcgetattr(pty.slave, &now);
    EXPECT_TRUE(same_termios(before, now));
}
