#include "runtime/platform/platform.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "runtime/console_output.h"
#include "runtime/fatal.h"

namespace vyx::platform {

void init() {
    std::signal(SIGPIPE, SIG_IGN);
    init_console_output();
}

void (*process_state_hook)(const char* what) = nullptr;

bool is_terminal(int fd) {
    uses_process_state("the terminal");
    return ::isatty(fd) == 1;
}

bool window_size(int fd, int32_t& columns, int32_t& rows) {
    uses_process_state("the terminal");
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

namespace {

// The terminal's settings before raw mode, and where they belong.
termios saved_termios;
volatile sig_atomic_t raw_fd = -1;

// A window size change: a byte in a pipe, so that a wait on any thread
// wakes, whichever thread took the signal.
int resize_pipe[2] = {-1, -1};

void on_window_change(int) {
    int saved = errno;
    if (resize_pipe[1] >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(resize_pipe[1], &b, 1);
    }
    errno = saved;
}

void watch_window_changes() {
    if (resize_pipe[0] >= 0) return;
    if (::pipe2(resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        resize_pipe[0] = resize_pipe[1] = -1;
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = on_window_change;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGWINCH, &sa, nullptr);
}

void (*volatile view_restore)() = nullptr;

void restore_at_exit() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(restore_terminal);
    }
}

}  // namespace

void set_view_restore(void (*restore)()) {
    view_restore = restore;
    restore_at_exit();
}

bool raw_mode_on(int fd, bool signals) {
    termios t;
    if (::tcgetattr(fd, &t) != 0) return false;
    if (raw_fd < 0) {
        saved_termios = t;
        restore_at_exit();
    } else {
        t = saved_termios;
    }
    t.c_iflag &= ~tcflag_t(ICRNL | IXON);
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    if (signals) {
        // Ctrl-C still interrupts; Ctrl-Z and Ctrl-\ arrive as keys.
        t.c_lflag |= ISIG;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        t.c_cc[VQUIT] = _POSIX_VDISABLE;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSADRAIN, &t) != 0) return false;
    raw_fd = fd;
    watch_window_changes();
    return true;
}

void raw_mode_off() {
    int fd = raw_fd;
    if (fd < 0) return;
    raw_fd = -1;
    while (::tcsetattr(fd, TCSADRAIN, &saved_termios) != 0 && errno == EINTR) {
    }
}

void restore_terminal() {
    if (auto view = view_restore) view();
    raw_mode_off();
}

InputWait wait_for_input(int fd, int ms, bool resize) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {resize_pipe[0], POLLIN, 0}};
        int n = ::poll(fds, resize && resize_pipe[0] >= 0 ? 2 : 1, ms);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return InputWait::timeout;
        if (n > 0 && resize && resize_pipe[0] >= 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            while (::read(resize_pipe[0], drain, sizeof drain) > 0) {
            }
            return InputWait::resized;
        }
        // Input, an end or a failure: the read that follows tells which.
        return InputWait::ready;
    }
}

std::string get_current_dir(uint32_t& length) {
    uses_process_state("the current directory");
    std::string path(256, '\0');
    for (;;) {
        if (::getcwd(path.data(), path.size())) break;
        if (errno != ERANGE) {
            // Removed (or not reachable from the root): "." still names it,
            // where "" would have callers take the root for it.
            length = 1;
            return ".";
        }
        path.resize(path.size() * 2);
    }
    path.resize(std::strlen(path.c_str()));
    length = uint32_t(path.size());
    return path;
}

bool set_current_dir(const char* path) {
    uses_process_state("the current directory");
    return ::chdir(path) == 0;
}

int64_t wait_milliseconds(double seconds) {
    double ms = seconds * 1000.0;
    if (!(ms >= 1.0)) return 1;  // also NaN
    if (ms >= double(INT32_MAX)) return INT32_MAX;
    return int64_t(ms);
}

void wait(double seconds, bool (*stop)()) {
    flush_output();  // what was printed is seen while the process sleeps
    int64_t ms = wait_milliseconds(seconds);
    timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
        if (stop && stop()) return;
    }
}

// The time zone's rules are read again (tzset) when TZ is set through
// set_env, and otherwise at most once a second, so that a changed
// /etc/localtime is seen soon: with TZ unset, glibc looks the file up at
// every tzset, which made each local time reading cost several microseconds.
bool zone_stale = true;
int64_t zone_read_at = 0;

namespace {

void refresh_zone(time_t now) {
    if (!zone_stale && now == zone_read_at) return;
    ::tzset();
    zone_stale = false;
    zone_read_at = now;
}

// The clock, for a local time with the zone's rules refreshed first when
// they are due: the reading is then taken after the rules' file is read
// (which the first reading of each second does), not before it, so that two
// readings around a piece of work time the work alone.
// `refreshed` tells whether the rules were read again.
timespec read_realtime(bool local, bool* refreshed = nullptr) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (local && (zone_stale || now.tv_sec != zone_read_at)) {
        refresh_zone(now.tv_sec);
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (refreshed) *refreshed = true;
    }
    return now;
}

}  // namespace

bool set_env(const char* name, const char* value) {
    uses_process_state("the environment");
    if (std::strcmp(name, "TZ") == 0) zone_stale = true;
    if (!value) return ::unsetenv(name) == 0;
    return ::setenv(name, value, 1) == 0;
}

uint32_t get_env(const char* name, char* buffer, uint32_t size) {
    uses_process_state("the environment");
    const char* v = std::getenv(name);
    if (!v) return 0;
    size_t n = std::strlen(v);
    if (n + 1 > size) return uint32_t(n + 1);
    std::memcpy(buffer, v, n + 1);
    return uint32_t(n);
}

uint32_t pack_zone(int32_t offset_minutes) {
    int32_t hours = offset_minutes / 60;  // truncated toward zero
    uint32_t h = hours < 0 ? (uint32_t(-hours) & 0x0F) | 0x10 : uint32_t(hours) & 0x0F;
    int32_t rest = offset_minutes % 60;
    if (rest < 0) rest += 60;
    uint32_t quarter = uint32_t(rest / 15) & 3;
    return (h << 2) | quarter;
}

uint32_t pack_date(int year, int month, int day, int32_t offset_minutes) {
    return (uint32_t(year) << 17) | (uint32_t(month) << 12) | (uint32_t(day) << 7) | pack_zone(offset_minutes);
}

ClockReading read_clock(bool utc, bool precise) {
    uses_process_state("the clock");
    timespec now = read_realtime(!utc);
    ClockReading r{};
    time_t secs = now.tv_sec;
    tm u{};
    ::gmtime_r(&secs, &u);
    r.utc_seconds = double(u.tm_hour * 3600 + u.tm_min * 60 + u.tm_sec);
    if (precise) r.utc_seconds += double(now.tv_nsec / 100) / 1e7;
    if (utc) {
        r.date = pack_date(u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, 0);
    } else {
        tm l{};
        refresh_zone(secs);
        ::localtime_r(&secs, &l);
        r.date = pack_date(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, int32_t(l.tm_gmtoff / 60));
    }
    return r;
}

int64_t offset_read_at = 0;
int32_t zone_offset_kept = 0;

void read_epoch_anew(bool precise, bool utc, double& seconds, int32_t& zone_offset) {
    bool refreshed = false;
    timespec now = read_realtime(!utc, &refreshed);
    seconds = double(now.tv_sec) + (precise ? double(now.tv_nsec) / 1e9 : 0.0);
    zone_offset = 0;
    if (!utc) {
        time_t secs = now.tv_sec;
        if (refreshed || zone_stale || secs != offset_read_at) {
            tm l{};
            refresh_zone(secs);
            ::localtime_r(&secs, &l);
            zone_offset_kept = int32_t(l.tm_gmtoff);
            offset_read_at = secs;
        }
        zone_offset = zone_offset_kept;
    }
}

Ticked ticked;

namespace {

// The first pairing of the counter with the clock, which the rate is taken
// from (the longer ago, the finer).
uint64_t first_tick = 0;
double first_seconds = 0;

}  // namespace

void read_ticked_anew(double& seconds, int32_t& zone_offset) {
    Ticked& t = ticked;
    // The clock between two readings of the counter, its moment their middle:
    // the tightest pair of a few, so that a pause between the readings does
    // not skew the rate.
    uint64_t tick = 0;
    double s = 0;
    int32_t offset = 0;
    auto pair = [&](int tries) {
        uint64_t widest = UINT64_MAX;
        for (int k = 0; k < tries; k++) {
            uint64_t before = read_ticks();
            double clock;
            int32_t o;
            read_epoch(true, false, clock, o);
            uint64_t after = read_ticks();
            if (after - before < widest) {
                widest = after - before;
                tick = before + widest / 2;
                s = clock;
                offset = o;
            }
        }
    };
    // (while the rate is being learnt, one reading serves until the one it
    // is taken from)
    bool learning = first_tick && t.per_tick == 0;
    pair(learning ? 1 : 3);
    if (learning && s - first_seconds >= 0.002) pair(3);
    double elapsed = s - first_seconds;
    if (!first_tick || tick <= first_tick || elapsed <= 0) {
        // the first pairing, or the counter or the clock went back: anew
        first_tick = tick;
        first_seconds = s;
        t.per_tick = 0;
    } else if (elapsed >= 0.002) {
        double rate = elapsed / double(tick - first_tick);
        // the clock was set (or the counter is no steady one): the rate anew
        if (t.per_tick > 0 && std::fabs(rate - t.per_tick) > t.per_tick * 0.01) {
            first_tick = tick;
            first_seconds = s;
            t.per_tick = 0;
        } else {
            t.per_tick = rate;
        }
    }
    t.tick = tick;
    t.seconds = s;
    t.offset = offset;
    t.span = t.per_tick > 0 ? uint64_t(0.25 / t.per_tick) : 0;
    // (a clock set back goes back with it: only the rate's slip is held)
    seconds = t.last = s < t.last && t.last - s < 0.001 ? t.last : s;
    zone_offset = offset;
}

double get_utc_time(bool precise) { return read_clock(true, precise).utc_seconds; }

uint32_t get_local_time(bool utc) { return read_clock(utc, false).date; }

void end_on_broken_pipe() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    std::raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

bool read_file(const char* path, std::string& out) {
    uses_process_state("a file");
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    char chunk[1 << 16];
    while (ok) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) out.append(chunk, size_t(n));
        else if (n == 0) break;
        else if (errno != EINTR) ok = false;
    }
    ::close(fd);
    return ok;
}

void crypto_random_bytes(uint8_t* buffer, size_t length) {
    uses_process_state("the random source");
    int failures = 0;
    while (length > 0) {
        ssize_t got = ::getrandom(buffer, length, 0);
        if (got > 0) {
            buffer += got;
            length -= size_t(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (++failures > 8) fatal_error(FATAL_UNKNOWN);
    }
}

}  // namespace vyx::platform
