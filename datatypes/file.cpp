// file!: a url! that names a file or directory by its POSIX path (UTF-8, "/"
// separated). Its I/O actions reach the file system through simple-io.
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/types.h"
#include "datatypes/url.h"
#include "runtime/stack.h"
#include "io/actors.h"
#include "runtime/raise.h"
#include "runtime/unicode.h"

namespace vyx::file {

namespace {

bool is_hex_digit(uint32_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A "%" that two hex digits follow: the lexer would read the three as one
// escaped byte, so it is written as %25.
bool reads_as_escape(const Cell* s, uint32_t i, uint32_t len) {
    return string::char_at(s, s->data1 + i) == '%' && i + 2 < len &&
           is_hex_digit(string::char_at(s, s->data1 + i + 1)) && is_hex_digit(string::char_at(s, s->data1 + i + 2));
}

// Between double quotes the lexer reads caret escapes, and takes no line
// break, control character or surrogate (whose UTF-8 form it refuses). A
// double quote ends the quotes even after a caret: it is written as %22.
bool needs_caret(uint32_t c) {
    return c < 32 || c == '^' || c == 127 || (c >= 0x80 && c <= 0x9F) || unicode::is_surrogate(c);
}

// URL characters that end an unquoted file in the lexer: "%a@b" reads as %a
// and @b, "%a(b)" as %a and (b).
bool ends_bare_file(uint32_t c) { return c == '@' || c == ':' || c == '(' || c == ')'; }

// "%" and the path, between double quotes when a character before the end
// (or the part limit) is ASCII outside the URL set or would end a bare file.
// A character the lexer would not read back as itself is escaped: a caret
// escape between the quotes, %22 for a double quote, %25 for a "%" before
// two hex digits.
int mold(Cell* value, Cell* buffer, bool, bool, bool, int part, int) {
    Cell s = *value;
    uint32_t len = series::rs_length(&s);
    int left = string::concatenate_literal(buffer, "%", part);
    if (len == 0) return string::concatenate_literal(buffer, "\"\"", left);
    uint32_t scan = part < NO_LIMIT && uint32_t(std::max(part, 0)) < len ? uint32_t(std::max(part, 0)) : len;
    bool quoted = false, escaped = false;
    for (uint32_t i = 0; i < scan; i++) {
        uint32_t c = string::char_at(&s, s.data1 + i);
        quoted = quoted || (c < 127 && (!url::keeps(url::CharSet::url, uint8_t(c)) || ends_bare_file(c))) ||
                 unicode::is_surrogate(c);
        escaped = escaped || needs_caret(c) || c == '"' || reads_as_escape(&s, i, len);
    }
    if (quoted) left = string::concatenate_literal(buffer, "\"", left);
    if (!escaped) {
        string::concatenate(buffer, &s, left < 0 ? 0 : std::min<int>(left, int(len)), 0, true, false);
        left -= int(len);
    } else {
        for (uint32_t i = 0; i < scan; i++) {
            uint32_t c = string::char_at(&s, s.data1 + i);
            if (reads_as_escape(&s, i, len)) {
                left = string::concatenate_literal(buffer, "%25", left);
            } else if (c == '"') {
                left = string::concatenate_literal(buffer, "%22", left);
            } else if (quoted && needs_caret(c)) {
                left = string::append_escaped_char(buffer, c, false, left);
            } else {
                string::append_char(node_buffer(buffer->data2), c);
                left--;
            }
        }
    }
    if (quoted) left = string::concatenate_literal(buffer, "\"", left);
    return left;
}

const Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool, Cell* as) {
    if (as) raise_error(err::internal_not_done);
    return simple_io::read(source, part, seek, binary, lines);
}

const Cell* write(Cell* destination, Cell* data, bool binary, bool lines, bool, bool append, Cell* part, Cell* seek,
                  Cell* allow, Cell* as) {
    if (allow || as) raise_error(err::internal_not_done);
    simple_io::write(destination, data, part, seek, binary, append, lines);
    return &UNSET_CELL;
}

const Cell* remove(Cell* file) { return logic::push(simple_io::remove(file)); }

const Cell* query(Cell* file) {
    Cell* out = stack::push_slot();
    *out = NONE_CELL;
    simple_io::query(file, out);
    return out;
}

const Cell* rename(Cell* from, Cell* to) {
    if (!is_any_string(type_of(to))) raise_error(err::script_invalid_arg, to);
    return logic::push(simple_io::rename(from, to));
}

}  // namespace

void register_type() {
    Registration r(TYPE_FILE, TYPE_URL, "file!");
    // A file is not opened as a url's port: open stays unsupported.
    for (int a = 1; a <= ACTION_COUNT; a++)
        if (a != A_OPEN) r.inherit(a);
    r.on<A_MOLD>(mold)
        .on<A_READ>(read)
        .on<A_WRITE>(write)
        .on<A_DELETE>(remove)
        .on<A_QUERY>(query)
        .on<A_RENAME>(rename)
        .commit();
}

}  // namespace vyx::file
