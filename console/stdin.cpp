// Standard input through one buffer (see stdin.h), and the routines that
// read it as lines and bytes.
#include "console/stdin.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "datatypes/binary.h"
#include "datatypes/routine_table.h"
#include "datatypes/string.h"
#include "runtime/console_output.h"
#include "runtime/output.h"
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

}  // namespace

bool read_more() {
    compact();
    if (reader.end == sizeof reader.bytes) return true;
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
