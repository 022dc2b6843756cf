// The JSON codec's C++ side: the decoder's string unescaper (a routine), and
// the compiled bodies of load-json and to-json.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/context.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/routine_table.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/compiled.h"
#include "evaluator/scan.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/raise.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace vyx::json {

namespace {

int hex_value(uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// Reads the escapes of the characters [from, to) of a text (`at(k)`, its
// character k). Each decoded character goes to `put(index, cp)`, the index
// never passing the read position; answers the index after the last one
// written, or -1 for a malformed escape.
template <typename At, typename Put>
int64_t decode(At at, uint32_t from, uint32_t to, Put put) {
    // Four hex digits at k, or -1.
    auto hex4 = [&](uint32_t k) -> int32_t {
        if (to - k < 4) return -1;
        int32_t v = 0;
        for (uint32_t i = 0; i < 4; i++) {
            int d = hex_value(at(k + i));
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    };
    uint32_t w = from;
    for (uint32_t r = from; r < to;) {
        uint32_t c = at(r++);
        if (c == '\\') {
            if (r == to) return -1;
            uint32_t e = at(r++);
            switch (e) {
            case '"': case '\\': case '/': c = e; break;
            case 'b': c = 8; break;
            case 'f': c = 12; break;
            case 'n': c = 10; break;
            case 'r': c = 13; break;
            case 't': c = 9; break;
            case 'u': {
                int32_t v = hex4(r);
                if (v < 0) return -1;
                r += 4;
                if (v >= 0xD800 && v <= 0xDBFF) {
                    // A high surrogate needs its low half escaped right after it.
                    if (to - r < 6 || at(r) != '\\' || at(r + 1) != 'u') return -1;
                    int32_t low = hex4(r + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return -1;
                    r += 6;
                    v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                }
                c = uint32_t(v);
                break;
            }
            default: return -1;
            }
        }
        put(w++, c);
    }
    return w;
}

}  // namespace

// A first pass checks the escapes and finds the widest character, so a
// malformed string is reported as it was given and the buffer is widened at
// most once; the second pass writes.
VYX_ROUTINE(unescape, "unescape", "str [string!]") {
    Cell str = stack::arguments[0];
    SeriesBuffer* b = node_buffer(str.data2);
    uint32_t length = b->length();
    uint32_t from = str.data1 < length ? str.data1 : length;
    uint32_t widest = b->unit();
    auto at = [&](uint32_t k) {
        SeriesBuffer* now = node_buffer(str.data2);
        return string::get_char(now->head() + uint64_t(k) * now->unit(), now->unit());
    };
    if (decode(at, from, length, [&](uint32_t, uint32_t cp) {
            uint32_t u = string::unit_for(cp);
            if (u > widest) widest = u;
        }) < 0)
        raise_error(err::script_invalid_data, &str);
    b = string::widen_to(b, widest);
    uint32_t unit = b->unit();
    int64_t end = decode(at, from, length, [&](uint32_t k, uint32_t cp) {
        string::put_char(b->head() + uint64_t(k) * unit, unit, cp);
    });
    string::cut_tail(b, uint32_t(end));
    stack::store_result_only(&str);
}

// ---------------------------------------------------------------- load-json

// The compiled body of load-json: the same grammar read by descent over a
// copy of the text, the values built as the rules would emit them. Whatever
// does not end in a value goes to the Vyx body, which then reads the text
// again and gives its own answer: malformed text (the error value with its
// line, index, column and near text), a broken surrogate pair (the error
// unescape raises), numbers of 300 characters or more (read by the Vyx
// body's own rounding), nesting deeper than the decoder allows. Nothing a
// program can see is changed before that hand-over. The decoder context's
// scratch fields (mark, line-ct, _out ...) belong to the rules: a compiled
// read leaves them as the last read by the rules left them, and likewise
// the encoder's state for to-json.

namespace {

constexpr uint32_t MAX_DEPTH = 1000;  // the decoder's max-depth
constexpr uint32_t LONG_NUMBER = 300;  // from this length the Vyx body rounds the digits itself

// Member names and what they become: the symbol of the word a name reads as,
// or -1 for a name that stays a string. Names recur across calls, so the
// table lives as long as the process, emptied when it grows past 4096.
std::unordered_map<std::string, int32_t>& name_keys() {
    static std::unordered_map<std::string, int32_t> t;
    return t;
}

// The characters that end a word in source text: a member name holding one
// stays a string.
bool is_delimiter(uint32_t c) {
    switch (c) {
    case '/': case '\\': case '^': case ',': case '[': case ']': case '(': case ')': case '{': case '}':
    case '"': case '#': case '%': case '$': case '@': case ':': case ';': case '\n': case 0xA0: case ' ':
    case '\t': case '\r': case '<': case '>':
        return true;
    default:
        return false;
    }
}


// The symbol of the one word a member name reads as, or -1: a first
// character that starts a word, no delimiter after it, and the whole name
// scanned as exactly one word (spelled as the name, which a word always is).
int32_t name_symbol(const std::vector<uint32_t>& name) {
    if (name.empty()) return -1;
    uint32_t first = name[0];
    if ((first >= '0' && first <= '9') || first == '\'') return -1;
    for (uint32_t c : name)
        if (is_delimiter(c)) return -1;
    std::string utf8;
    for (uint32_t c : name) unicode::append_utf8(utf8, c);
    auto& table = name_keys();
    auto found = table.find(utf8);
    if (found != table.end()) return found->second;
    uint32_t consumed = 0;
    int type = lexer::scan_single_token_type(utf8, &consumed);
    int32_t sym = type == TYPE_WORD && consumed == utf8.size() ? symbol::make(utf8) : -1;
    if (table.size() > 4096) table.clear();
    table.emplace(std::move(utf8), sym);
    return sym;
}


// Why a read stopped short of a value: the text is no JSON the compiled
// reader takes (the Vyx body answers), or a halt or exit came.
enum class Stop { none, hand_over, exit };

template <typename T>
struct Reader {
    const T* s;  // the text from the string's index: read again after every allocation
    uint32_t n;
    uint32_t pos;
    Cell* work;   // a block: the values of the lists still open, in order
    Cell* value;  // where a new value is made before it goes to `work`
    uint32_t depth = 0;
    uint32_t made = 0;
    Stop stop = Stop::none;
    std::vector<uint32_t> chars;  // a string's characters when it has escapes, or a name's

    bool fail(Stop why = Stop::hand_over) {
        stop = why;
        return false;
    }
    void blanks() {
        while (pos < n) {
            uint32_t c = s[pos];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
            pos++;
        }
    }
    // The text where the string's buffer is now (the collector may have
    // moved it).
    Cell input;
    void refresh() { s = reinterpret_cast<const T*>(series::read_element_at(node_buffer(input.data2), input.data1)); }
    bool emit() {
        blk::append(work, value);
        refresh();
        if ((++made & 0xFFF) == 0) {
            if (!compiled::poll()) return fail(Stop::exit);
            refresh();
        }
        return true;
    }

    // A string from after its opening quote: into `value`, or, for a member
    // name, its key (a word or the string).
    bool string(bool name) {
        uint32_t start = pos, widest = 0;
        bool escaped = false;
        for (;;) {
            if (pos >= n) return fail();
            uint32_t c = s[pos];
            if (c == '"') break;
            if (c < 32) return fail();
            if (c == '\\') {
                if (pos + 1 >= n) return fail();
                uint32_t e = s[pos + 1];
                if (e == 'u') {
                    if (n - pos < 6) return fail();
                    for (uint32_t k = 2; k < 6; k++)
                        if (hex_value(s[pos + k]) < 0) return fail();
                    pos += 6;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                           e == 't') {
                    pos += 2;
                } else {
                    return fail();
                }
                escaped = true;
                continue;
            }
            if (c > widest) widest = c;
            pos++;
        }
        uint32_t end = pos++;
        if (escaped || name) {
            chars.clear();
            // A broken surrogate pair: the Vyx body raises the unescaper's error.
            if (decode([&](uint32_t k) { return uint32_t(s[k]); }, start, end, [&](uint32_t, uint32_t cp) {
                    if (cp > widest) widest = cp;
                    chars.push_back(cp);
                }) < 0)
                return fail();
            if (name) {
                int32_t sym = name_symbol(chars);
                refresh();
                if (sym >= 0) {
                    *value = word::make_cell(TYPE_WORD, context::global, sym, -1);
                    return true;
                }
            }
            make_text(uint32_t(chars.size()), widest, [&] { return chars.data(); });
            return true;
        }
        make_text(end - start, widest, [&] { return s + start; });
        return true;
    }
    // A new string of `count` characters read from where `source` answers
    // once the string is made.
    template <typename Source>
    void make_text(uint32_t count, uint32_t widest, Source source) {
        uint32_t unit = string::unit_for(widest);
        value->header = TYPE_UNSET;
        string::make_at(value, count ? count : 1, unit);
        refresh();
        auto from = source();
        using C = std::remove_cv_t<std::remove_pointer_t<decltype(from)>>;
        SeriesBuffer* b = node_buffer(value->data2);
        uint8_t* p = b->head();
        if (sizeof(C) == unit) {
            std::memcpy(p, from, size_t(count) * unit);
        } else {
            for (uint32_t i = 0; i < count; i++) string::put_char(p + size_t(i) * unit, unit, uint32_t(from[i]));
        }
        b->tail = b->offset + count * unit;
    }

    bool digits() {
        uint32_t from = pos;
        while (pos < n && s[pos] >= '0' && s[pos] <= '9') pos++;
        return pos > from;
    }
    // A number, read as the lexer reads its text: an integer when it has
    // digits alone and fits 32 bits, else a float.
    bool number() {
        uint32_t start = pos;
        bool negative = false;
        if (s[pos] == '-') {
            negative = true;
            pos++;
        }
        if (pos >= n || s[pos] < '0' || s[pos] > '9') return fail();
        if (s[pos] == '0')
            pos++;
        else
            digits();
        bool integral = true;
        if (pos + 1 < n && s[pos] == '.' && s[pos + 1] >= '0' && s[pos + 1] <= '9') {
            pos++;
            digits();
            integral = false;
        }
        if (pos < n && (s[pos] == 'e' || s[pos] == 'E')) {
            uint32_t at = pos++;
            if (pos < n && (s[pos] == '+' || s[pos] == '-')) pos++;
            if (!digits()) {
                pos = at;
            } else {
                integral = false;
            }
        }
        uint32_t length = pos - start;
        if (length >= LONG_NUMBER) return fail();
        if (integral) {
            uint32_t count = length - negative;
            if (count <= 10) {
                int64_t v = 0;
                for (uint32_t k = start + negative; k < pos; k++) v = v * 10 + (s[k] - '0');
                if (v <= (negative ? 2147483648LL : 2147483647LL)) {
                    *value = Cell{TYPE_INTEGER, 0, uint32_t(int32_t(negative ? -v : v)), 0};
                    return true;
                }
            }
        }
        char text[LONG_NUMBER];
        for (uint32_t k = 0; k < length; k++) text[k] = char(s[start + k]);
        int unread = 0;
        double d = decimal_to_double(text, text + length, 0, &unread);
        if (unread) return fail();
        *value = Cell{TYPE_FLOAT, 0, 0, 0};
        float_::make_at(value, d);
        return true;
    }

    bool literal(const char* word, Cell made_value) {
        for (uint32_t k = 0; word[k]; k++, pos++)
            if (pos >= n || s[pos] != T(word[k])) return fail();
        *value = made_value;
        return true;
    }

    // The values emitted since `from` made into a block (or a map), which
    // takes their place in `work`.
    void close(uint32_t from, bool members) {
        uint32_t count = blk::size(work->data2) - from;
        value->header = TYPE_UNSET;
        blk::make_at(value, count);
        SeriesBuffer* b = node_buffer(value->data2);
        std::memcpy(b->cell_head(), blk::at(work->data2, from), size_t(count) * sizeof(Cell));
        b->tail = b->offset + count * uint32_t(sizeof(Cell));
        blk::set_length(work, from);
        if (members) *value = map::make_from_block(value);
    }

    // A value and the blanks after it, emitted.
    bool json_value() {
        if (pos >= n) return fail();
        switch (s[pos]) {
        case '"':
            pos++;
            if (!string(false)) return false;
            break;
        case '[': case '{': {
            bool members = s[pos] == '{';
            T closing = members ? '}' : ']';
            if (++depth > MAX_DEPTH) return fail();
            pos++;
            uint32_t from = blk::size(work->data2);
            blanks();
            if (pos < n && s[pos] == closing) {
                pos++;
            } else {
                for (;;) {
                    if (members) {
                        if (pos >= n || s[pos] != '"') return fail();
                        pos++;
                        if (!string(true) || !emit()) return false;
                        blanks();
                        if (pos >= n || s[pos] != ':') return fail();
                        pos++;
                        blanks();
                    }
                    if (!json_value()) return false;
                    if (pos < n && s[pos] == ',') {
                        pos++;
                        blanks();
                        continue;
                    }
                    if (pos < n && s[pos] == closing) {
                        pos++;
                        break;
                    }
                    return fail();
                }
            }
            depth--;
            close(from, members);
            refresh();
            break;
        }
        case 't':
            if (!literal("true", Cell{TYPE_LOGIC, 1, 0, 0})) return false;
            break;
        case 'f':
            if (!literal("false", Cell{TYPE_LOGIC, 0, 0, 0})) return false;
            break;
        case 'n':
            if (!literal("null", NONE_CELL)) return false;
            break;
        default:
            if (!number()) return false;
            break;
        }
        if (!emit()) return false;
        blanks();
        return true;
    }
};

template <typename T>
Stop read_text(const Cell& input, uint32_t count, Cell* work, Cell* value) {
    Reader<T> r{nullptr, count, 0, work, value, 0, 0, Stop::none, {}, input};
    r.refresh();
    r.blanks();
    if (!r.json_value()) return r.stop;
    if (r.pos != count) return Stop::hand_over;
    *value = *blk::at(work->data2, 0);
    return Stop::none;
}

}  // namespace

VYX_COMPILED_BODY(load_json_body, "load-json", "library/codecs/json.vyx", "input [string!]") {
    Cell input = stack::arguments[0];
    SeriesBuffer* b = node_buffer(input.data2);
    uint32_t unit = b->unit(), length = b->length();
    if (input.data1 > length) input.data1 = length;
    uint32_t count = length - input.data1;
    Cell* base = stack::top;
    Cell* work = stack::push_slot();
    blk::make_at(work, 16);
    Cell* value = stack::push_slot();
    value->header = TYPE_UNSET;
    Stop stop;
    if (unit == 1)
        stop = read_text<uint8_t>(input, count, work, value);
    else if (unit == 2)
        stop = read_text<uint16_t>(input, count, work, value);
    else
        stop = read_text<uint32_t>(input, count, work, value);
    if (stop == Stop::hand_over) {
        stack::top = base;
        return false;
    }
    if (stop == Stop::none) stack::store_result_only(value);
    return true;
}

// ---------------------------------------------------------------- to-json

namespace {

// The text being written, in the narrowest unit its characters allow, in a
// buffer kept from call to call (grown without clearing; a large one is
// given back).
struct Text {
    struct Store {
        uint8_t* bytes = nullptr;
        size_t size = 0;
    };
    static Store& store() {
        static Store s;
        return s;
    }
    Store& buffer = store();
    uint32_t unit = 1;
    size_t count = 0;

    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() {
        if (buffer.size > (size_t(256) << 20)) {
            std::free(buffer.bytes);
            buffer = Store{};
        }
    }
    void resize(size_t size) {
        void* bytes = std::realloc(buffer.bytes, size);
        if (!bytes) throw std::bad_alloc();
        buffer.bytes = static_cast<uint8_t*>(bytes);
        buffer.size = size;
    }
    void room(size_t more) {
        size_t need = (count + more) * unit;
        if (need > buffer.size) [[unlikely]] resize(std::max(need, buffer.size * 2 + 4096));
    }
    void widen(uint32_t to) {
        if (count * to > buffer.size) resize(count * to + 4096);
        uint8_t* p = buffer.bytes;
        for (size_t i = count; i-- > 0;) string::put_char(p + i * to, to, string::get_char(p + i * unit, unit));
        unit = to;
    }
    void put(uint32_t c) {
        uint32_t u = string::unit_for(c);
        if (u > unit) widen(u);
        room(1);
        string::put_char(buffer.bytes + count * unit, unit, c);
        count++;
    }
    void ascii(std::string_view text) {
        room(text.size());
        uint8_t* p = buffer.bytes + count * unit;
        if (unit == 1) {
            std::memcpy(p, text.data(), text.size());
        } else {
            for (size_t i = 0; i < text.size(); i++) string::put_char(p + i * unit, unit, uint8_t(text[i]));
        }
        count += text.size();
    }
    // The string! of the text, written into `out`.
    void make(Cell* out) {
        out->header = TYPE_UNSET;
        string::make_at(out, count > 4000 ? uint32_t(count) : 4000, unit);
        SeriesBuffer* b = node_buffer(out->data2);
        std::memcpy(b->head(), buffer.bytes, count * unit);
        b->tail = b->offset + uint32_t(count * unit);
    }
};

constexpr int NOTHING[4] = {-1, -1, -1, -1};
// Nesting the compiled writer takes; deeper data goes to the Vyx body.
constexpr uint32_t MAX_NESTING = 512;

struct Writer {
    Text out;
    std::vector<uint32_t> indent;
    bool pretty = false, ascii = false;
    uint32_t level = 0;
    uint32_t written = 0;
    Stop stop = Stop::none;
    std::vector<Cell> descent;  // the blocks, maps and objects being written

    bool fail(Stop why = Stop::hand_over) {
        stop = why;
        return false;
    }
    bool normal(uint32_t c) const {
        if (ascii) return c >= 32 && c <= 127 && c != '"' && c != '\\';
        return c >= 32 && c != '"' && c != '\\' && (c < 0xD800 || c > 0xDFFF);
    }
    void hex4(uint32_t v) {
        static const char digits[] = "0123456789ABCDEF";
        char text[6] = {'\\', 'u', digits[(v >> 12) & 15], digits[(v >> 8) & 15], digits[(v >> 4) & 15], digits[v & 15]};
        out.ascii(std::string_view(text, 6));
    }
    void character(uint32_t c) {
        if (normal(c)) {
            out.put(c);
            return;
        }
        switch (c) {
        case '"': out.ascii("\\\""); return;
        case '\\': out.ascii("\\\\"); return;
        case 8: out.ascii("\\b"); return;
        case 12: out.ascii("\\f"); return;
        case 10: out.ascii("\\n"); return;
        case 13: out.ascii("\\r"); return;
        case 9: out.ascii("\\t"); return;
        default: break;
        }
        if (c <= 0xFFFF) {
            hex4(c);
        } else {
            c -= 0x10000;
            hex4(0xD800 + (c >> 10));
            hex4(0xDC00 + (c & 1023));
        }
    }
    // A JSON string of a string's characters from its index.
    void text(const Cell* s) {
        out.put('"');
        SeriesBuffer* b = node_buffer(s->data2);
        uint32_t unit = b->unit(), n = b->length();
        const uint8_t* p = series::read_element_at(b, 0);
        for (uint32_t k = s->data1; k < n; k++) character(string::get_char(p + size_t(k) * unit, unit));
        out.put('"');
    }
    void utf8_text(std::string_view name) {
        out.put('"');
        for (size_t i = 0; i < name.size();) {
            uint8_t c = uint8_t(name[i]);
            uint32_t cp;
            int more;
            if (c < 0x80) { cp = c; more = 0; }
            else if (c < 0xE0) { cp = c & 0x1F; more = 1; }
            else if (c < 0xF0) { cp = c & 0x0F; more = 2; }
            else { cp = c & 0x07; more = 3; }
            i++;
            for (int k = 0; k < more && i < name.size(); k++, i++) cp = (cp << 6) | (uint8_t(name[i]) & 0x3F);
            character(cp);
        }
        out.put('"');
    }
    // The text form or mold of a value (the action of that name), written as
    // a JSON string.
    bool formed(const Cell& value, bool mold) {
        static const Cell form_word = word::load("form");
        static const Cell mold_word = word::load("mold");
        Cell* top = stack::top;
        Cell* made = compiled::call_action(mold ? mold_word : form_word, mold ? A_MOLD : A_FORM, &value, 1, NOTHING);
        if (!made) return fail(Stop::exit);
        text(made);
        stack::top = top;
        return true;
    }
    void new_line() {
        out.put('\n');
        for (uint32_t k = 0; k < level; k++)
            for (uint32_t c : indent) out.put(c);
    }

    bool value(const Cell& v) {
        if ((++written & 0xFFF) == 0 && !compiled::poll()) return fail(Stop::exit);
        switch (type_of(&v)) {
        case TYPE_NONE: out.ascii("null"); return true;
        case TYPE_LOGIC: out.ascii(logic::get(&v) ? "true" : "false"); return true;
        case TYPE_INTEGER: {
            char digits[12];
            out.ascii(std::string_view(digits, size_t(integer::form_decimal(int32_t(v.data2), digits))));
            return true;
        }
        case TYPE_FLOAT: case TYPE_PERCENT: {
            double d = cell_float(&v);
            if (float_::is_not_finite(d)) return fail();  // the Vyx body raises
            char digits[FLOAT_TEXT_MAX];
            out.ascii(std::string_view(digits, size_t(form_float_buffer(d, 0, true, digits))));
            return true;
        }
        case TYPE_STRING: text(&v); return true;
        case TYPE_BLOCK: return list(v, false);
        case TYPE_MAP: case TYPE_OBJECT: return list(v, true);
        case TYPE_UNSET: return fail();
        default:
            if (is_any_block(type_of(&v))) return fail();
            return formed(v, !is_any_string(type_of(&v)));
        }
    }

    // A member's name: a word's spelling, a string as it is, else molded.
    bool name(const Cell& key) {
        if (is_any_word_type(type_of(&key))) {
            utf8_text(symbol::name(word::symbol_of(&key)));
            return true;
        }
        if (type_of(&key) == TYPE_STRING) {
            text(&key);
            return true;
        }
        return formed(key, true);
    }

    // A block's values or the members of a map or object, between brackets.
    bool list(const Cell& v, bool members) {
        static const Cell reflect_word = word::load("reflect");
        static const Cell words_word = word::load("words");
        Cell* top = stack::top;
        // The items: the block itself, a map's keys and values, an object's words.
        Cell items = v;
        int t = type_of(&v);
        if (t == TYPE_MAP) {
            Cell* held = stack::push_slot();
            held->header = TYPE_UNSET;
            map::body_as_stored(&v, held);
            items = *held;
        } else if (t == TYPE_OBJECT) {
            Cell args[2] = {v, words_word};
            Cell* words = compiled::call_action(reflect_word, A_REFLECT, args, 2, NOTHING);
            if (!words) return fail(Stop::exit);
            items = *words;
        }
        char open = members ? '{' : '[', close = members ? '}' : ']';
        if (blk::length(&items) == 0) {
            out.put(open);
            out.put(close);
            stack::top = top;
            return true;
        }
        for (const Cell& d : descent)
            if (d.header == v.header && d.data1 == v.data1 && d.data2 == v.data2) return fail();
        if (descent.size() >= MAX_NESTING) return fail();
        descent.push_back(v);
        out.put(open);
        if (pretty) {
            level++;
            new_line();
        }
        uint32_t step = t == TYPE_MAP ? 2 : 1;
        for (uint32_t k = items.data1; k < blk::size(items.data2); k += step) {
            if (k > items.data1) {
                out.put(',');
                if (pretty) new_line();
            }
            Cell item = *blk::at(items.data2, k);
            if (!members) {
                if (!value(item)) return false;
                continue;
            }
            if (!name(item)) return false;
            out.ascii(pretty ? ": " : ":");
            Cell member = t == TYPE_MAP ? *blk::at(items.data2, k + 1) : *object::field_ptr(&v, &item);
            if (!value(member)) return false;
        }
        if (pretty) {
            level--;
            new_line();
        }
        descent.pop_back();
        out.put(close);
        stack::top = top;
        return true;
    }
};

}  // namespace

VYX_COMPILED_BODY(to_json_body, "to-json", "library/codecs/json.vyx", "data /pretty indent [string!] /ascii") {
    Cell* a = stack::arguments;
    Cell* base = stack::top;
    Writer w;
    w.pretty = logic::truth(a + 1);
    w.ascii = logic::truth(a + 3);
    if (w.pretty) {
        SeriesBuffer* b = node_buffer(a[2].data2);
        uint32_t unit = b->unit(), n = b->length();
        const uint8_t* p = series::read_element_at(b, 0);
        for (uint32_t k = a[2].data1; k < n; k++) w.indent.push_back(string::get_char(p + size_t(k) * unit, unit));
    }
    Cell data = a[0];
    if (!w.value(data)) {
        stack::top = base;
        return w.stop == Stop::exit;
    }
    Cell* out = stack::push_slot();
    w.out.make(out);
    stack::store_result_only(out);
    return true;
}

}  // namespace vyx::json
