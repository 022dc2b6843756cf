// Standard input through one buffer (see stdin.h), and the routines that
// read it as lines and bytes.
#include "console/stdin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "datatypes/binary.h"
#include "datatypes/routine_table.h"
#include "datatypes/string.h"
#include "runtime/console_output.h"
#include "runtime/output.h"
#include "runtime/platform/process.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace vyx::console {

Reader reader;

namespace {

// Moves the unread bytes to the front, making room behind them.
void compact() {
    if (reader.at == 0) return;
    std::memmove(reader.bytes, reader.bytes + reader.at, reader.end - reader.at);
    reader.end -= reader.at;
    reader.at = 0;
}

// How standard input is read ahead. A pipe is copied (tee) rather than read:
// its bytes stay in it until they are used, and only used ones are taken, so
// a child started on our input reads on from where we stopped. A file is
// read ahead, and its position moved back before a child shares it. Anything
// else (a terminal) is simply read.
enum class Kind { unknown, pipe, file, other };
Kind kind = Kind::unknown;
// With a pipe, the first `owned` bytes of the buffer have been taken out of
// it (a character cut short, awaiting its rest); those from `owned` to `end`
// are still in it.
size_t owned = 0;
int copies[2] = {-1, -1};

Kind find_kind() {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) return Kind::other;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISFIFO(st.st_mode) && pipe2(copies, O_CLOEXEC) == 0) return Kind::pipe;
    return Kind::other;
}

// Takes n bytes out of standard input; false when it ended first.
bool take(size_t n) {
    uint8_t sink[8192];
    while (n > 0) {
        ssize_t got = ::read(STDIN_FILENO, sink, std::min(n, sizeof sink));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        n -= size_t(got);
    }
    return true;
}

// With a pipe: takes the used bytes out of it and drops them from the
// buffer, which then holds the owned bytes and a copy of the pipe's head.
void settle() {
    if (reader.at > owned) take(reader.at - owned);
    owned = reader.at >= owned ? 0 : owned - reader.at;
    compact();
}

// A plain read into the room behind the queued bytes.
bool read_into_room() {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, reader.bytes + reader.end, sizeof reader.bytes - reader.end);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reader.ended = true;
            return false;
        }
        reader.end += size_t(n);
        return true;
    }
}

// With a pipe: copies what it holds into the buffer, behind the owned bytes.
bool copy_more() {
    settle();
    if (reader.end == sizeof reader.bytes) return true;
    for (;;) {
        ssize_t n;
        do n = ::tee(STDIN_FILENO, copies[1], sizeof reader.bytes - owned, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            // Not a pipe that can be copied after all: the bytes copied so
            // far become ours, and it is read as anything else is.
            kind = Kind::other;
            if (!take(reader.end - owned)) reader.ended = true;
            owned = 0;
            return read_into_room();
        }
        if (n == 0) {
            reader.ended = true;
            return false;
        }
        size_t got = 0;
        while (got < size_t(n)) {
            ssize_t r = ::read(copies[0], reader.bytes + owned + got, size_t(n) - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        if (owned + got > reader.end) {
            reader.end = owned + got;
            return true;
        }
        // Nothing behind what we hold (a character cut short): take it, and
        // wait until the pipe has more.
        if (!take(reader.end - owned)) {
            reader.ended = true;
            return false;
        }
        owned = reader.end;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }
}

// Before a child starts on our standard input: what we read ahead and have
// not used goes back to it.
void give_back() {
    if (kind == Kind::unknown) kind = find_kind();
    if (kind == Kind::pipe) {
        settle();
        reader.end = owned;
    } else if (kind == Kind::file) {
        size_t unread = reader.end - reader.at;
        if (unread && ::lseek(STDIN_FILENO, -off_t(unread), SEEK_CUR) >= 0) {
            reader.end = reader.at;
            reader.ended = false;
        }
    }
}

const bool giving_back = (platform::before_sharing_stdin = give_back, true);

}  // namespace

bool read_more() {
    if (kind == Kind::unknown) kind = find_kind();
    if (kind == Kind::pipe) return copy_more();
    compact();
    if (reader.end == sizeof reader.bytes) return true;
    return read_into_room();
}

namespace {

// Output is flushed before every read, so a prompt or a question is seen
// before the process waits.
bool fill() {
    if (reader.at < reader.end) return true;
    if (reader.ended) return false;
    flush_output();
    return read_more();
}

// At least n bytes buffered unless the input ends first (n at most 4).
void fill_to(size_t n) {
    while (reader.end - reader.at < n && !reader.ended) read_more();
}

// One character of standard input; -1 at its end.
int32_t read_char() {
    if (!fill()) return -1;
    uint8_t lead = reader.bytes[reader.at];
    if (lead < 0x80) {
        reader.at++;
        return lead;
    }
    int length = unicode::utf8_lead_length(lead);
    if (length) fill_to(size_t(length));
    const uint8_t* p = reader.bytes + reader.at;
    int32_t cp = -1;
    const uint8_t* next = length ? unicode::fast_decode_utf8_char(p, reader.bytes + reader.end, cp) : p + 1;
    if (cp < 0 || next != p + length) {
        reader.at++;  // this byte alone; what follows is read afresh
        return 0xFFFD;
    }
    reader.at += size_t(length);
    return cp;
}

}  // namespace

bool read_line(Cell* line) {
    bool any = false;
    for (;;) {
        int32_t c = read_char();
        if (c < 0) return any;
        any = true;
        if (c == '\n') return true;
        string::append_char(node_buffer(line->data2), uint32_t(c));
    }
}


VYX_ROUTINE(terminal_ended, "input-ended?", R"~("whether standard input has ended" return: [logic!])~") {
    Cell answer{TYPE_LOGIC, reader.ended && reader.at >= reader.end ? 1u : 0u, 0, 0};
    stack::store_result_only(&answer);
}

VYX_ROUTINE(input_stdin, "input-stdin", R"~("one line of standard input")~") {
    string::make_at(stack::arguments, 256);
    Cell line = *stack::arguments;
    read_line(&line);
}

VYX_ROUTINE(read_stdin, "read-stdin",
            R"~("reads at most buflen bytes of standard input into buffer" buffer [binary!] buflen [integer!])~") {
    Cell buffer = stack::arguments[0];
    int32_t want = int32_t(stack::arguments[1].data2);
    if (want > 0 && fill()) {
        size_t n = std::min(size_t(want), reader.end - reader.at);
        binary::rs_append(&buffer, reader.bytes + reader.at, uint32_t(n));
        reader.at += n;
    }
    stack::arguments->header = TYPE_UNSET;
}

}  // namespace vyx::console
