// The thin layer over Linux that the runtime core stands on: start-up of the
// output layer, terminal detection, the current directory, environment
// variables, sleeping, the clock and the cryptographic random source. Page
// allocation is in pages.h.
// Text crosses this layer as NUL-terminated UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace vyx::platform {

// Ignores SIGPIPE (a closed reader must not kill the process: the write
// reports the failure instead) and starts the console output layer.
void init();

// The build runs the library's boot and writes what it made, which every
// start-up then takes in (boot/library_image.h): what that boot learnt of
// the process it ran in (its arguments, environment, directory, terminal,
// files, the clock) or changed in it would be wrong in every other, and what
// it set up in the runtime's own tables outside the heap (a datatype, a
// handle kind, a collector root) would be missing there. The build sets this
// hook to hear of each such use; null otherwise.
extern void (*process_state_hook)(const char* what);
inline void uses_process_state(const char* what) {
    if (process_state_hook) [[unlikely]] process_state_hook(what);
}

// True when the descriptor is a terminal.
bool is_terminal(int fd);
// The size in character cells of the terminal on fd; false when it tells
// none (not a terminal, or a size of 0).
bool window_size(int fd, int32_t& columns, int32_t& rows);
// The one owner of the terminal's settings. Switches the terminal on fd to
// key-by-key input: no canonical lines, echo, extended input, flow control
// or CR to LF mapping; reads wait for one byte; output processing stays.
// Signal keys are plain keys too (a line editor reads Ctrl-C as a key),
// unless `signals`: then Ctrl-C still interrupts, while Ctrl-Z and the
// quit key arrive as keys (a view). The settings found before the first call are
// saved for raw_mode_off; a call while raw changes the mode, not what is
// saved. False when fd is no terminal. Also starts watching for window
// size changes.
bool raw_mode_on(int fd, bool signals);
// Puts back exactly the settings the first raw_mode_on found; nothing when
// the terminal is not in raw mode. Signal-safe.
void raw_mode_off();
// raw_mode_off after the view's own restore, when one is set. Safe in a
// signal handler: every way out of the process (exit, the fatal-error path,
// the stop signals) runs it.
void restore_terminal();
// The view's restore (mouse reporting off, the main screen, the cursor
// shown, its terminal settings back): signal-safe, and a no-op when the
// view has not set the terminal up. Setting it also makes exit run
// restore_terminal.
void set_view_restore(void (*restore)());
// What waiting for input on a terminal came to.
enum class InputWait { ready, timeout, resized };
// Waits up to `ms` milliseconds (-1: no limit) for fd to have input (or to
// have ended). With `resize`, a window size change since the last call that
// saw one ends the wait as `resized`; without, the change stays noted.
InputWait wait_for_input(int fd, int ms, bool resize);

// The current directory; `length` receives its length in bytes. "." when it
// cannot be named (it was removed).
std::string get_current_dir(uint32_t& length);
// True on success.
bool set_current_dir(const char* path);

// Sleep time in milliseconds for a duration in seconds: below 1 ms (NaN and
// negative values too) it is 1; above 0x7FFFFFFF ms it is clamped to that.
int64_t wait_milliseconds(double seconds);
// Sleeps; a signal that finds `stop` (when given) answering true ends the
// sleep early.
void wait(double seconds, bool (*stop)() = nullptr);

// True on success. A null value removes the variable.
bool set_env(const char* name, const char* value);
// Copies the value (NUL-terminated) into buffer when it fits in `size` bytes
// and returns its length; when it does not fit, returns the size needed (NUL
// included) and writes nothing; 0 when the variable is not set.
uint32_t get_env(const char* name, char* buffer, uint32_t size);

// Packed date: year << 17 | month << 12 | day << 7 | zone. The zone is
// (hours << 2) | quarter: hours the whole hours of the UTC offset truncated
// toward zero, as a 4-bit magnitude with 0x10 added when negative; quarter the
// remaining minutes (non-negative remainder modulo 60) divided by 15.
uint32_t pack_date(int year, int month, int day, int32_t offset_minutes);
uint32_t pack_zone(int32_t offset_minutes);

// One reading of the clock, so the date and the time of day always belong
// together (two readings can straddle midnight).
struct ClockReading {
    uint32_t date;         // packed local date and zone, or the UTC date with zone 0
    double utc_seconds;    // seconds since midnight UTC
};
ClockReading read_clock(bool utc, bool precise);
// The moment as seconds since 1 January 1970 UTC (whole seconds, or to the
// nanosecond with `precise`) and the local zone's offset in seconds east of
// UTC at that moment (0 with `utc`), read together.
void read_epoch_anew(bool precise, bool utc, double& seconds, int32_t& zone_offset);
// The second whose zone rules (zone_read_at, unless zone_stale) and offset
// (offset_read_at) were read last: a profiler reads the clock at every call,
// and the offset changes only between seconds (and when TZ is set, which
// marks the zone stale).
extern bool zone_stale;
extern int64_t zone_read_at;
extern int64_t offset_read_at;
extern int32_t zone_offset_kept;
inline void read_epoch(bool precise, bool utc, double& seconds, int32_t& zone_offset) {
    uses_process_state("the clock");
    if (!utc) {
        // Within that second: the reading alone.
        timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (!zone_stale && now.tv_sec == zone_read_at && now.tv_sec == offset_read_at) [[likely]] {
            seconds = double(now.tv_sec) + (precise ? double(now.tv_nsec) / 1e9 : 0.0);
            zone_offset = zone_offset_kept;
            return;
        }
    }
    read_epoch_anew(precise, utc, seconds, zone_offset);
}
// The precise local reading of read_epoch for a caller that reads the clock
// many times a second to take differences (a profiler reads it at every
// call): the processor's time-stamp counter scaled to seconds by the rate it
// keeps against the system clock. The system clock is read only to learn
// that rate and, every quarter second, to keep in step with it (a reading
// that lands earlier than the one before is raised to it). Until the rate
// is learnt, a few milliseconds after the first reading, each reading is the
// system clock's.
struct Ticked {
    uint64_t tick = 0;      // the counter at the last pairing with the clock
    double seconds = 0;     // and the clock then
    double per_tick = 0;    // the rate: seconds a tick (0 until learnt)
    uint64_t span = 0;      // ticks after the pairing before the next one
    int32_t offset = 0;     // the zone's offset at the pairing
    double last = 0;        // the reading given last
};
extern Ticked ticked;
// The counter: the processor's time-stamp counter (a monotonic clock's
// nanoseconds elsewhere).
#if defined(__x86_64__)
inline uint64_t read_ticks() { return __builtin_ia32_rdtsc(); }
#else
inline uint64_t read_ticks() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}
#endif
void read_ticked_anew(double& seconds, int32_t& zone_offset);
inline void read_epoch_ticked(double& seconds, int32_t& zone_offset) {
    Ticked& t = ticked;
    uint64_t since = read_ticks() - t.tick;
    if (since < t.span) [[likely]] {
        double s = t.seconds + double(since) * t.per_tick;
        seconds = t.last = s > t.last ? s : t.last;
        zone_offset = t.offset;
        return;
    }
    read_ticked_anew(seconds, zone_offset);
}
// Seconds since midnight UTC; with `precise` the fraction of the second is
// added at 100 ns resolution.
double get_utc_time(bool precise);
// The packed date of today: local date and zone, or with `utc` the UTC date
// and zone 0.
uint32_t get_local_time(bool utc);

// Ends the process as a filter whose reader has gone: by SIGPIPE, which a
// shell reports as status 141.
[[noreturn]] void end_on_broken_pipe();

// Reads the whole file at `path` into `out`; false when it cannot be read
// (missing, a directory, no permission, a read error).
bool read_file(const char* path, std::string& out);

// Fills the buffer from the kernel's cryptographic source. A failed draw is
// retried; a source that keeps failing ends the process (never predictable bytes).
void crypto_random_bytes(uint8_t* buffer, size_t length);

}  // namespace vyx::platform
