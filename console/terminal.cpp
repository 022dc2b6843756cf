// The console's terminal on Linux: where its input comes from and how big its
// window is. Standard input is read through one buffer, whatever asks for it:
// a line for the console and `ask` (the editor's read), a line for
// `input-stdin`, raw bytes for `read-stdin`. Lines are UTF-8; a byte that
// starts no well-formed character reads as U+FFFD. On a terminal the prompt
// is shown and a cooked line is read; piped input shows no prompt.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "datatypes/binary.h"
#include "datatypes/pair.h"
#include "datatypes/routine_table.h"
#include "datatypes/string.h"
#include "datatypes/system_object.h"
#include "runtime/console_output.h"
#include "runtime/output.h"
#include "runtime/unicode.h"

namespace vyx::terminal {

namespace {

// ------------------------------------------------------------ the one reader

struct Reader {
    uint8_t bytes[4096];
    size_t at = 0;
    size_t end = 0;
    bool ended = false;  // a read gave no byte: standard input is over
};
Reader reader;

// Output is flushed before every read, so a prompt or a question is seen
// before the process waits.
bool fill() {
    if (reader.at < reader.end) return true;
    if (reader.ended) return false;
    flush_output();
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, reader.bytes, sizeof reader.bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reader.ended = true;
            return false;
        }
        reader.at = 0;
        reader.end = size_t(n);
        return true;
    }
}

// At least n bytes buffered unless the input ends first (n at most 4).
void fill_to(size_t n) {
    if (reader.end - reader.at >= n || reader.ended) return;
    std::memmove(reader.bytes, reader.bytes + reader.at, reader.end - reader.at);
    reader.end -= reader.at;
    reader.at = 0;
    while (reader.end < n) {
        ssize_t got = ::read(STDIN_FILENO, reader.bytes + reader.end, sizeof reader.bytes - reader.end);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // the bytes so far stay; the next read sees the end
        reader.end += size_t(got);
    }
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

// Appends one line to `line` without its line feed; false when the input
// had ended before any character came.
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

// ------------------------------------------------------------ the terminal

bool console_input = false;  // standard input is a terminal
Cell edit_line{TYPE_NONE, 0, 0, 0};

// The window's size in character cells; 0x0 when there is no terminal.
void window_size(int32_t& columns, int32_t& rows) {
    winsize size{};
    columns = rows = 0;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 || ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
}

// Writes the window's size into system/console/size; a window that tells
// none keeps what is there.
void refresh_size() {
    int32_t columns, rows;
    window_size(columns, rows);
    if (columns <= 0 || rows <= 0) return;
    if (Cell* size = const_cast<Cell*>(system_object::field({"console", "size"}))) pair::make_at(size, columns, rows);
}

}  // namespace

VYX_ROUTINE(console_init, "console-init", R"~("sets the console window's title and starts its terminal" str [string!])~") {
    // Only a console shows a title: output sent to a terminal while input
    // comes from elsewhere gets nothing but what the program prints.
    if (isatty(STDIN_FILENO) && console_flag()) {
        std::string title = "\x1b]0;" + string::to_utf8(stack::arguments) + "\x07";
        write_raw_output(title.data(), title.size());
    }
    console_input = isatty(STDIN_FILENO);
    Cell* size = const_cast<Cell*>(system_object::field({"console", "size"}));
    if (size) pair::make_at(size, 0, 0);
    if (console_input) refresh_size();
    size = const_cast<Cell*>(system_object::field({"console", "size"}));
    if (size && type_of(size) == TYPE_PAIR && (int32_t(size->data2) == 0 || int32_t(size->data3) == 0))
        pair::make_at(size, 80, 50);
    stack::arguments->header = TYPE_UNSET;
}

VYX_ROUTINE(terminal_setup, "terminal-setup",
            R"~("takes the line and history of the next edit" line [string!] hist [block!])~") {
    edit_line = stack::arguments[0];
    stack::arguments->header = TYPE_UNSET;
}

// On a terminal, input ended without Enter leaves the cursor after what was
// typed: a line feed puts what follows on a line of its own.
VYX_ROUTINE(terminal_edit, "terminal-edit",
            R"~("reads one line into the edited line" prompt [string!] hidden? [logic!])~") {
    Cell line = edit_line;
    if (console_input) {
        refresh_size();
        std::string prompt = string::to_utf8(stack::arguments);
        write_raw_output(prompt.data(), prompt.size());
        read_line(&line);
        if (reader.ended) write_raw_output("\n", 1);
        // A window resized while the line was typed cuts the result to its
        // new width.
        refresh_size();
    } else {
        read_line(&line);
    }
    edit_line = Cell{TYPE_NONE, 0, 0, 0};
    stack::arguments->header = TYPE_UNSET;
}

VYX_ROUTINE(terminal_ended, "input-ended?", R"~("whether standard input has ended" return: [logic!])~") {
    Cell answer{TYPE_LOGIC, reader.ended && reader.at >= reader.end ? 1u : 0u, 0, 0};
    stack::store_result_only(&answer);
}

VYX_ROUTINE(terminal_terminate, "terminate-console", R"~("ends the console's terminal")~") {
    stack::arguments->header = TYPE_UNSET;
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

}  // namespace vyx::terminal

namespace vyx::terminal {

VYX_ROUTINE(write_warning, "write-warning", R"~("writes a line to standard error" text [string!])~") {
    std::string text = string::to_utf8(stack::arguments) + "\n";
    flush_output();
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    stack::arguments->header = TYPE_UNSET;
}

}  // namespace vyx::terminal
