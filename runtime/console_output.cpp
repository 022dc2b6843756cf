#include <csignal>
#include <unistd.h>
#include "runtime/console_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "runtime/char_width.h"
#include "runtime/fatal.h"
#include "runtime/output.h"
#include "runtime/platform/platform.h"
#include "runtime/unicode.h"

namespace vyx {

namespace {

// Room for many lines: a file or a pipe gets output in large writes. A
// character takes at most 4 bytes, so the buffer is written out once it
// holds more than FLUSH_AT.
constexpr uint32_t OUTPUT_BUFFER_SIZE = 32768;
constexpr uint32_t FLUSH_AT = OUTPUT_BUFFER_SIZE - 4;

struct ConsoleState {
    bool console = false;
    bool failed = false;
    bool line_at_once = false;  // the descriptor is a terminal
    int fd = STDOUT_FILENO;
    uint32_t pending = 0;
    uint32_t column = 0;  // cells printed since the last line feed
    uint8_t buffer[OUTPUT_BUFFER_SIZE];
};
ConsoleState out;

// Standard output, when not a terminal, lost text: the process ends with status 1.
bool stdout_lost = false;

// A write that failed. Standard output to a pipe whose reader has gone ends
// the process as a filter; any other failure of standard output makes the
// final status 1; on a terminal the loss stays silent.
void write_failed() {
    int error = errno;
    out.failed = true;
    if (out.console || out.fd != STDOUT_FILENO) return;
    if (error == EPIPE) platform::end_on_broken_pipe();
    stdout_lost = true;
}

void flush_pending() {
    if (out.pending == 0) return;
    if (!write_all(out.fd, out.buffer, out.pending)) write_failed();
    out.pending = 0;
}

// The end of a write operation: a terminal shows it now; a file or a pipe
// gets it with what follows, at the latest when the process ends.
inline void written() {
    if (out.line_at_once) flush_pending();
}

// What is waiting, written with nothing but write(2): for the last moments
// of a process, from a signal handler too.
void write_pending_raw() {
    uint32_t left = out.pending;
    const uint8_t* p = out.buffer;
    while (left > 0) {
        ssize_t n = ::write(out.fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= uint32_t(n);
    }
    out.pending = 0;
}

inline void put_code_point(uint32_t cp) {
    if (out.pending > FLUSH_AT) flush_pending();
    if (cp < 0x80) {
        out.buffer[out.pending++] = uint8_t(cp);
        out.column = cp == '\n' ? 0 : out.column + 1;
        return;
    }
    out.column += uint32_t(char_display_width(cp));
    // Not a character (beyond U+10FFFF, or a lone surrogate): shown as the
    // replacement character rather than failing in the middle of a print or
    // writing bytes that are not UTF-8.
    if (cp >= 0x110000) cp = 0xFFFD;
    out.pending += uint32_t(unicode::write_utf8_char(unicode::external_char(cp), out.buffer + out.pending));
}

// The number prints: printf's text for one value, written like any output.
__attribute__((format(printf, 1, 2))) void print_formatted(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    write_output(text, uint32_t(n), 1, false);
    run_write_hooks(text, uint32_t(n), 0);
}

}  // namespace

bool write_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

void init_console_output() {
    out.console = ::isatty(STDOUT_FILENO) == 1;
    out.line_at_once = out.console;
    out.fd = STDOUT_FILENO;
    out.pending = 0;
    out.failed = false;
    // Whatever way the process ends normally (a return from main, exit()),
    // what waits is written out.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] { flush_output(); });
    }
}

bool console_flag() { return out.console; }
uint32_t output_column() { return out.column; }
int output_fd() { return out.fd; }
void set_output_fd(int fd) {
    flush_pending();
    out.fd = fd;
    out.line_at_once = ::isatty(fd) == 1;
}
bool output_failed() { return out.failed; }
bool standard_output_lost() {
    flush_output();
    if (std::ferror(stdout) && !out.console) stdout_lost = true;
    return stdout_lost;
}

int exit_status(int32_t status) {
    int code = status & 255;
    return code == 0 && standard_output_lost() ? 1 : code;
}
void clear_output_failure() { out.failed = false; }

void write_output(const void* text, uint32_t bytes, uint32_t unit, bool newline) {
    // Text that went through stdio must come out first.
    std::fflush(stdout);
    const auto* p = static_cast<const uint8_t*>(text);
    switch (unit) {
    case 1:
        for (uint32_t i = 0; i < bytes;) {
            // A run of ASCII characters other than the line feed goes in as
            // it is, one column a character (what put_code_point does for each).
            uint32_t room = out.pending > FLUSH_AT ? 0 : FLUSH_AT + 1 - out.pending;
            uint32_t limit = std::min(room, bytes - i);
            uint32_t run = 0;
            // eight bytes at a time while none has its high bit set or is a line feed
            constexpr uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
            while (run + 8 <= limit) {
                uint64_t w;
                std::memcpy(&w, p + i + run, 8);
                uint64_t lf = w ^ (ONES * '\n');
                if ((w | ((lf - ONES) & ~lf)) & HIGH) break;
                run += 8;
            }
            while (run < limit && p[i + run] < 0x80 && p[i + run] != '\n') run++;
            if (run == 0) {
                put_code_point(p[i++]);
                continue;
            }
            std::memcpy(out.buffer + out.pending, p + i, run);
            out.pending += run;
            out.column += run;
            i += run;
        }
        break;
    case 2: {
        uint32_t n = bytes / 2;
        for (uint32_t i = 0; i < n; i++) {
            uint16_t u;
            std::memcpy(&u, p + 2 * i, 2);
            uint32_t cp = u;
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
                uint16_t low;
                std::memcpy(&low, p + 2 * i + 2, 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = (((u & 0x3FFu) << 10) | (low & 0x3FFu)) + 0x10000;
                    i++;
                }
            }
            put_code_point(cp);
        }
        break;
    }
    case 4: {
        uint32_t n = bytes / 4;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t cp;
            std::memcpy(&cp, p + 4 * i, 4);
            put_code_point(cp);
        }
        break;
    }
    default:
        fatal_error(FATAL_NO_SWITCH);
    }
    if (newline) put_code_point('\n');
    written();
}

void write_latin1(const void* text, uint32_t bytes) { write_output(text, bytes, 1, false); }
void write_latin1_line(const void* text, uint32_t bytes) { write_output(text, bytes, 1, true); }
void write_ucs2(const void* text, uint32_t bytes) { write_output(text, bytes, 2, false); }
void write_ucs2_line(const void* text, uint32_t bytes) { write_output(text, bytes, 2, true); }
void write_ucs4(const void* text, uint32_t bytes) { write_output(text, bytes, 4, false); }
void write_ucs4_line(const void* text, uint32_t bytes) { write_output(text, bytes, 4, true); }

void write_byte_string(const char* text) {
    std::fflush(stdout);
    size_t n = std::strlen(text);
    if (n > FLUSH_AT - out.pending) {
        flush_pending();
        if (!write_all(out.fd, text, n)) write_failed();
    } else {
        // the bytes as they are (not counted in the column)
        std::memcpy(out.buffer + out.pending, text, n);
        out.pending += uint32_t(n);
        written();
    }
    run_write_hooks(text, uint32_t(n), 0);
}

void print_integer(int32_t value) { print_formatted("%i", value); }
void print_hex_byte(uint8_t value) { print_formatted("%02X", value); }
void print_hex(uint32_t value) { print_formatted("%08X", value); }
void print_float(double value) { print_formatted("%.16g", value); }

void flush_output() {
    flush_pending();
    std::fflush(stdout);
}

void flush_if_terminal() { written(); }

void write_out_before_exit() { write_pending_raw(); }

void write_raw_output(const void* data, size_t n) {
    flush_output();
    if (!write_all(out.fd, data, n)) write_failed();
}

namespace {
bool (*interrupt_take)() = nullptr;
void (*interrupt_last_words)() = nullptr;

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: the terminal gets its settings back and
// what was printed still reaches the output, then the process dies by the
// signal as any program would (a SIGINT the console takes excepted).
void on_stop(int sig) {
    if (sig == SIGINT) {
        int saved = errno;
        if (interrupt_take && interrupt_take()) {
            errno = saved;
            return;
        }
        if (interrupt_last_words) interrupt_last_words();
    }
    platform::restore_terminal();
    write_pending_raw();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}
}  // namespace

void set_interrupt_hooks(bool (*take)(), void (*last_words)()) {
    interrupt_take = take;
    interrupt_last_words = last_words;
}

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace vyx
