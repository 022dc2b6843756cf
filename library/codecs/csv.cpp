// Compiled bodies of csv.vyx: load-csv, and csv-ctx/to-csv-line, the line
// every writer of to-csv makes per record (each value as it is, or formed,
// quoted with its quote characters doubled when it holds a quotable
// character; the values joined by the delimiter, a line feed after them, all
// of it left in the context's line buffer as the Vyx body leaves it).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/bitset.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/map.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/compiled.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::csv {

namespace {

constexpr int NOTHING[4] = {-1, -1, -1, -1};

// A line's characters, made into a string at the end: one byte each while
// every character is below 256 (the common case, written with block copies),
// code points from the first wider one on.
struct Line {
    std::string narrow;
    std::vector<uint32_t> cps;
    bool wide = false;
    uint32_t widest = 0;

    void put(uint32_t cp) {
        if (!wide) {
            if (cp < 256) {
                narrow.push_back(char(cp));
                return;
            }
            widen();
        }
        cps.push_back(cp);
        if (cp > widest) widest = cp;
    }
    // Characters of one byte each.
    void put_bytes(const uint8_t* p, size_t n) {
        if (!wide)
            narrow.append(reinterpret_cast<const char*>(p), n);
        else
            cps.insert(cps.end(), p, p + n);
    }
    void widen() {
        cps.reserve(narrow.capacity());
        for (unsigned char c : narrow) cps.push_back(c);
        widest = 255;
        narrow = std::string();
        wide = true;
    }
    size_t size() const { return wide ? cps.size() : narrow.size(); }
    uint32_t at(size_t i) const { return wide ? cps[i] : uint8_t(narrow[i]); }
    void reserve(size_t n) { narrow.reserve(n); }
    // The characters of a string from its index.
    template <class Each>
    static void each(const Cell* s, Each each) {
        SeriesBuffer* b = node_buffer(s->data2);
        uint32_t unit = b->unit(), n = b->length();
        const uint8_t* p = series::read_element_at(b, 0);
        for (uint32_t k = s->data1; k < n; k++) each(string::get_char(p + size_t(k) * unit, unit));
    }
    Cell* push() {
        uint32_t unit = wide ? string::unit_for(widest) : 1;
        size_t n = size();
        Cell* out = stack::push_slot();
        out->header = TYPE_UNSET;
        string::make_at(out, n == 0 ? 1 : uint32_t(n), unit);
        SeriesBuffer* b = node_buffer(out->data2);
        uint8_t* p = b->head();
        if (!wide)
            std::memcpy(p, narrow.data(), n);
        else
            for (size_t i = 0; i < n; i++) string::put_char(p + i * unit, unit, cps[i]);
        b->tail = b->offset + uint32_t(n * unit);
        return out;
    }
};

// A field of a context by name, or null.
Cell* field(Node ctx, int32_t name) {
    int32_t index = context::find_word(ctx, name, true);
    return index >= 0 ? context::value_at(ctx, uint32_t(index)) : nullptr;
}

}  // namespace

namespace {

// What the writers read from the CSV context: the line buffer, the
// quotable characters and the quote character of the latest call.
struct Settings {
    Cell buffer, quotable;
    uint32_t quote;
    // The quotable characters below 256 as a table, where a writer of many
    // records made one (see QuotableBytes); null: the bitset is read.
    const bool* quotable_byte = nullptr;
};

// A table of the quotable bytes, made once for a writer of many records.
struct QuotableBytes {
    bool table[256];
    explicit QuotableBytes(Settings& settings) {
        for (uint32_t c = 0; c < 256; c++) table[c] = bitset::test_bit(&settings.quotable, c);
        settings.quotable_byte = table;
    }
};

// The settings of the context a word of the function's body (`name`) is
// bound to; false when they are not as the writers know them.
bool settings_of(const Cell* fn, int32_t name, Settings& out) {
    static const int32_t buffer_name = symbol::make("line-buffer");
    static const int32_t chars_name = symbol::make("quotable-chars");
    static const int32_t quote_name = symbol::make("quote-char");
    Node home = compiled::home_of(fn, name);
    if (!home) return false;
    Cell* buffer = field(home, buffer_name);
    Cell* chars = field(home, chars_name);
    Cell* quote = field(home, quote_name);
    if (!buffer || !chars || !quote || type_of(buffer) != TYPE_STRING || type_of(chars) != TYPE_BITSET ||
        type_of(quote) != TYPE_CHAR)
        return false;
    out = Settings{*buffer, *chars, quote->data2};
    return true;
}

// One record's line, a line feed after it, added to `line`: false when an
// exit came.
bool write_record(const Cell& data, const Cell* delimiter, const Settings& settings, Line& line) {
    static const Cell form_word = word::load("form");
    uint32_t q = settings.quote;
    for (uint32_t k = data.data1; k < blk::size(data.data2); k++) {
        if (k > data.data1) {
            if (type_of(delimiter) == TYPE_CHAR)
                line.put(delimiter->data2);
            else
                Line::each(delimiter, [&](uint32_t cp) { line.put(cp); });
        }
        const Cell* value = node_buffer(data.data2)->read_cells() + k;
        Cell text = *value;
        Cell* top = stack::top;
        if (type_of(value) != TYPE_STRING) {
            Cell* formed = compiled::call_action(form_word, A_FORM, value, 1, NOTHING);
            if (!formed) return false;
            text = *formed;
        }
        SeriesBuffer* tb = node_buffer(text.data2);
        if (tb->unit() == 1 && q < 256) {
            // A text of one-byte characters: tested byte by byte against the
            // quotable characters, copied in runs between quote characters.
            const uint8_t* p = series::read_element_at(tb, 0) + text.data1;
            const uint8_t* end = series::read_element_at(tb, 0) + std::max(tb->length(), text.data1);
            bool quoted = false;
            if (const bool* table = settings.quotable_byte) {
                for (const uint8_t* c = p; c < end && !quoted; c++) quoted = table[*c];
            } else {
                const SeriesBuffer* quotable = node_buffer(settings.quotable.data2);
                for (const uint8_t* c = p; c < end && !quoted; c++) quoted = bitset::buffer_has_bit(quotable, *c);
            }
            if (!quoted) {
                line.put_bytes(p, size_t(end - p));
            } else {
                line.put(q);
                for (const uint8_t* c = p; c < end;) {
                    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(c, int(q), size_t(end - c)));
                    const uint8_t* run_end = stop ? stop + 1 : end;
                    line.put_bytes(c, size_t(run_end - c));
                    if (stop) line.put(q);
                    c = run_end;
                }
                line.put(q);
            }
            stack::top = top;
            if ((k & 0xFFF) == 0xFFF && !compiled::poll()) return false;
            continue;
        }
        bool quoted = false;
        Line::each(&text, [&](uint32_t cp) { quoted = quoted || bitset::test_bit(&settings.quotable, cp); });
        if (quoted) line.put(q);
        Line::each(&text, [&](uint32_t cp) {
            if (quoted && cp == q) line.put(q);
            line.put(cp);
        });
        if (quoted) line.put(q);
        stack::top = top;
        if ((k & 0xFFF) == 0xFFF && !compiled::poll()) return false;
    }
    line.put('\n');
    return true;
}

// The context's line buffer cleared, then given the line: the buffer, left
// on the stack (null when an exit came).
Cell* fill_buffer(const Settings& settings, Line& line) {
    static const Cell clear_word = word::load("clear");
    static const Cell append_word = word::load("append");
    if (!compiled::call_action(clear_word, A_CLEAR, &settings.buffer, 1, NOTHING)) return nullptr;
    Cell args[2] = {settings.buffer, *line.push()};
    return compiled::call_action(append_word, A_APPEND, args, 2, NOTHING);
}

bool is_delimiter_value(const Cell* d) { return type_of(d) == TYPE_CHAR || type_of(d) == TYPE_STRING; }

}  // namespace

VYX_COMPILED_BODY(to_csv_line_body, "csv-ctx/to-csv-line", "library/codecs/csv.vyx", "data [block!] delimiter") {
    static const int32_t buffer_name = symbol::make("line-buffer");
    Settings settings;
    Cell* a = stack::arguments;
    if (!settings_of(fn, buffer_name, settings) || !is_delimiter_value(a + 1)) return false;
    Line line;
    if (!write_record(a[0], a + 1, settings, line)) return true;
    Cell* result = fill_buffer(settings, line);
    if (result) stack::store_result_only(result);
    return true;
}

// Records of one length written one line each; the line buffer left holding
// the last, as each line's writer leaves it. A record of another length (the
// error value) or that is no block goes to the Vyx body.
VYX_COMPILED_BODY(encode_blocks_body, "csv-ctx/encode-blocks", "library/codecs/csv.vyx",
                  "data [block!] delimiter") {
    static const int32_t aligned_name = symbol::make("non-aligned");
    Settings settings;
    Cell* a = stack::arguments;
    Cell data = a[0];
    uint32_t count = blk::length(&data);
    if (count == 0 || !settings_of(fn, aligned_name, settings) || !is_delimiter_value(a + 1)) return false;
    uint32_t length = 0;
    for (uint32_t k = 0; k < count; k++) {
        const Cell* record = blk::at(data.data2, data.data1 + k);
        if (type_of(record) != TYPE_BLOCK) return false;
        uint32_t n = blk::length(record);
        if (k == 0) length = n;
        if (n != length) return false;
    }
    // Room for the text: each string's characters and a delimiter or line
    // end after it, a few more for a value that is formed.
    size_t room = 0;
    for (uint32_t k = 0; k < count; k++) {
        const Cell* record = blk::at(data.data2, data.data1 + k);
        const Cell* cells = node_buffer(record->data2)->read_cells();
        for (uint32_t i = record->data1, n = blk::size(record->data2); i < n; i++)
            room += (type_of(cells + i) == TYPE_STRING ? series::rs_length(cells + i) : 8) + 1;
    }
    QuotableBytes quotable_bytes(settings);
    Line text, last;
    text.reserve(room + count);
    size_t start = 0;
    for (uint32_t k = 0; k < count; k++) {
        Cell record = *blk::at(data.data2, data.data1 + k);
        start = text.size();
        if (!write_record(record, a + 1, settings, text)) return true;
        if ((k & 0xFFF) == 0xFFF && !compiled::poll()) return true;
    }
    for (size_t i = start; i < text.size(); i++) last.put(text.at(i));
    Cell* base = stack::top;
    if (!fill_buffer(settings, last)) return true;
    stack::top = base;
    Cell* out = text.push();
    stack::store_result_only(out);
    return true;
}

// ---------------------------------------------------------------- load-csv

namespace {

constexpr int NO_REFINEMENTS[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

// The column name after this one: the last letter moved on, a Z turned to
// A and the one before it moved on in turn, an A put first past ZZ...Z.
void next_column_name(std::vector<uint32_t>& name) {
    for (size_t index = name.size(); index > 0; index--) {
        if (name[index - 1] != 'Z') {
            name[index - 1]++;
            return;
        }
        name[index - 1] = 'A';
        if (index == 1) name.insert(name.begin(), 'A');
    }
}

// Why a read stopped: the Vyx body answers (an error value, an error it
// raises), or a halt or exit came.
enum class Stop { none, hand_over, exit };

struct Options {
    std::vector<uint32_t> delimiter;
    uint32_t quote;
    bool header, as_columns, as_records, flat, trim;
};

// Whether no two of the first `count` names are equal (as put compares keys).
bool names_differ(const Cell* names, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t j = i + 1; j < count; j++)
            if (string::equal_values(blk::at(names->data2, names->data1 + i), blk::at(names->data2, names->data1 + j),
                                     COMP_EQUAL))
                return false;
    return true;
}

// The map of a block of names and values (in `pairs`, which then holds it):
// made at once when the names differ, else put pair by pair as the Vyx body
// does, a later name replacing the value of an equal one. False when an exit
// came.
bool make_map(Cell* pairs, bool differ) {
    static const Cell put_word = word::load("put");
    if (differ) {
        *pairs = map::make_from_block(pairs);
        return true;
    }
    Cell* m = stack::push_slot();
    blk::make_at(m, 1);
    *m = map::make_from_block(m);
    for (uint32_t k = 0; k + 1 < blk::size(pairs->data2); k += 2) {
        Cell args[3] = {*m, *blk::at(pairs->data2, k), *blk::at(pairs->data2, k + 1)};
        Cell* top = stack::top;
        if (!compiled::call_action(put_word, A_PUT, args, 3, NO_REFINEMENTS)) return false;
        stack::top = top;
    }
    *pairs = *m;
    stack::top = m;
    return true;
}

template <typename T>
struct CsvReader {
    const T* s;  // the text: read again after every allocation
    uint32_t n;
    uint32_t pos;
    Cell input;
    const Options& o;
    Cell* out;    // the result block
    Cell* line;   // the values of the line being read
    Cell* value;  // where a value is made
    Cell* names;  // the column names (strings)
    uint32_t longest = 0;
    uint32_t lines = 0;
    std::vector<uint32_t> quoted;  // a quoted value's characters
    int distinct = -1;             // whether the names of a record's map differ (-1 not yet known)

    void refresh() { s = reinterpret_cast<const T*>(series::read_element_at(node_buffer(input.data2), input.data1)); }
    bool plain_char(uint32_t c) const {
        if (c == '\n' || c == '\r') return false;
        for (uint32_t d : o.delimiter)
            if (c == d) return false;
        return true;
    }
    bool at_delimiter() const {
        if (n - pos < o.delimiter.size()) return false;
        for (size_t k = 0; k < o.delimiter.size(); k++)
            if (s[pos + k] != o.delimiter[k]) return false;
        return true;
    }
    template <typename C>
    void make_text(const C* from, uint32_t count) {
        uint32_t widest = 0;
        for (uint32_t i = 0; i < count; i++)
            if (uint32_t(from[i]) > widest) widest = uint32_t(from[i]);
        uint32_t unit = string::unit_for(widest);
        value->header = TYPE_UNSET;
        string::make_at(value, count ? count : 1, unit);
        refresh();
        SeriesBuffer* b = node_buffer(value->data2);
        for (uint32_t i = 0; i < count; i++) string::put_char(b->head() + size_t(i) * unit, unit, uint32_t(from[i]));
        b->tail = b->offset + count * unit;
    }
    // A quoted value, when one starts here and closes: its characters, one
    // quote character for each pair.
    bool quoted_value() {
        uint32_t q = o.quote, at = pos + 1;
        quoted.clear();
        for (;;) {
            if (at < n && s[at] != q) {
                quoted.push_back(s[at++]);
            } else if (n - at >= 2 && s[at] == q && s[at + 1] == q) {
                quoted.push_back(q);
                at += 2;
            } else {
                break;
            }
        }
        if (at >= n || s[at] != q) return false;
        pos = at + 1;
        return true;
    }
    bool a_value() {
        if (pos < n && s[pos] == o.quote && quoted_value()) {
            make_text(quoted.data(), uint32_t(quoted.size()));
        } else {
            uint32_t from = pos;
            while (pos < n && plain_char(s[pos])) pos++;
            // Read from where the text is once the string is made.
            uint32_t count = pos - from;
            value->header = TYPE_UNSET;
            uint32_t widest = 0;
            for (uint32_t k = from; k < pos; k++)
                if (uint32_t(s[k]) > widest) widest = uint32_t(s[k]);
            uint32_t unit = string::unit_for(widest);
            string::make_at(value, count ? count : 1, unit);
            refresh();
            SeriesBuffer* b = node_buffer(value->data2);
            if (unit == sizeof(T)) {
                std::memcpy(b->head(), s + from, size_t(count) * unit);
            } else {
                for (uint32_t i = 0; i < count; i++)
                    string::put_char(b->head() + size_t(i) * unit, unit, uint32_t(s[from + i]));
            }
            b->tail = b->offset + count * unit;
        }
        if (o.trim && !trim_value()) return false;
        blk::append(line, value);
        refresh();
        return true;
    }
    // Blanks off both ends (trim itself), then one enclosing pair of quotes.
    bool trim_value() {
        static const Cell trim_word = word::load("trim");
        Cell* top = stack::top;
        if (!compiled::call_action(trim_word, A_TRIM, value, 1, NO_REFINEMENTS)) return false;
        stack::top = top;
        refresh();
        SeriesBuffer* b = node_buffer(value->data2);
        uint32_t count = b->length() - value->data1;
        if (count > 1 && string::char_at(value, value->data1) == o.quote &&
            string::char_at(value, b->length() - 1) == o.quote) {
            string::remove_part(value, value->data1, 1);
            string::cut_tail(node_buffer(value->data2), node_buffer(value->data2)->length() - 1);
        }
        return true;
    }
    bool values() {
        if (!a_value()) return false;
        while (at_delimiter()) {
            pos += uint32_t(o.delimiter.size());
            if (!a_value()) return false;
        }
        return true;
    }
    // A line end: CR LF, LF or CR.
    bool line_end() {
        if (pos < n && s[pos] == '\r') {
            pos++;
            if (pos < n && s[pos] == '\n') pos++;
            return true;
        }
        if (pos < n && s[pos] == '\n') {
            pos++;
            return true;
        }
        return false;
    }
    Stop a_line() {
        if (!values()) return Stop::exit;
        if (!line_end() && pos != n) return Stop::hand_over;
        uint32_t length = blk::length(line);
        if (longest == 0)
            longest = length;
        else if (longest != length)
            return Stop::hand_over;  // the misaligned data's error value
        if (o.as_records) {
            while (longest > blk::length(names)) {
                const Cell* last = blk::at(names->data2, blk::size(names->data2) - 1);
                std::vector<uint32_t> name;
                Line::each(last, [&](uint32_t cp) { name.push_back(cp); });
                next_column_name(name);
                make_text(name.data(), uint32_t(name.size()));
                blk::append(names, value);
            }
            // A map of the names and values, put in the record one by one;
            // when no two names are equal, a map of them as they stand.
            if (distinct < 0) distinct = names_differ(names, longest);
            Cell* pairs = stack::push_slot();
            blk::make_at(pairs, length * 2);
            for (uint32_t k = 0; k < length; k++) {
                blk::append(pairs, blk::at(names->data2, names->data1 + k));
                blk::append(pairs, blk::at(line->data2, k));
            }
            if (!make_map(pairs, distinct)) return Stop::exit;
            blk::append(out, pairs);
            stack::top = pairs;
        } else if (o.flat) {
            for (uint32_t k = 0; k < length; k++) blk::append(out, blk::at(line->data2, k));
        } else {
            Cell* copy = stack::push_slot();
            blk::make_at(copy, length);
            SeriesBuffer* b = node_buffer(copy->data2);
            std::memcpy(b->cell_head(), blk::at(line->data2, 0), size_t(length) * sizeof(Cell));
            b->tail = b->offset + length * uint32_t(sizeof(Cell));
            blk::append(out, copy);
            stack::top = copy;
        }
        blk::set_length(line, 0);
        refresh();
        if ((++lines & 0xFFF) == 0) {
            if (!compiled::poll()) return Stop::exit;
            refresh();
        }
        return Stop::none;
    }
    Stop read() {
        refresh();
        if (o.header) {
            if (!values()) return Stop::exit;
            if (!line_end() || pos == n) return Stop::hand_over;  // too small for a header: raised
            *names = *line;
            line->header = TYPE_UNSET;
            blk::make_at(line, 16);
            refresh();
        }
        while (pos < n) {
            Stop stop = a_line();
            if (stop != Stop::none) return stop;
        }
        return Stop::none;
    }
};

// The columns: each name with the block of that column's values (none past
// a record's end).
bool make_columns(Cell* out, Cell* names, uint32_t longest) {
    if (longest > blk::length(names)) {
        Cell* made = stack::push_slot();
        blk::make_at(made, longest);
        std::vector<uint32_t> name{'A'};
        for (uint32_t k = 0; k < longest; k++) {
            if (k) next_column_name(name);
            Cell* text = stack::push_slot();
            text->header = TYPE_UNSET;  // the collector reads it while the name is made
            Line l;
            for (uint32_t c : name) l.put(c);
            *text = *l.push();
            stack::top = text + 1;
            blk::append(made, text);
            stack::top = text;
        }
        *names = *made;
    }
    uint32_t count = blk::length(names), records = blk::length(out);
    Cell* pairs = stack::push_slot();
    blk::make_at(pairs, count * 2);
    Cell* column = stack::push_slot();
    column->header = TYPE_UNSET;
    for (uint32_t k = 0; k < count; k++) {
        blk::make_at(column, records);
        for (uint32_t r = 0; r < records; r++) {
            const Cell* record = blk::at(out->data2, out->data1 + r);
            uint32_t at = record->data1 + k;
            Cell item = at < blk::size(record->data2) ? *blk::at(record->data2, at) : NONE_CELL;
            blk::append(column, &item);
        }
        blk::append(pairs, blk::at(names->data2, names->data1 + k));
        blk::append(pairs, column);
    }
    if (!make_map(pairs, names_differ(names, count))) return false;
    *out = *pairs;
    return true;
}

}  // namespace

VYX_COMPILED_BODY(load_csv_body, "load-csv", "library/codecs/csv.vyx",
                  "data [string!] /with delimiter [char! string!] /header /as-columns /as-records /flat /trim "
                  "/quote qt-char [char!]") {
    static const int32_t quote_name = symbol::make("quote-char");
    static const int32_t double_name = symbol::make("double-quote");
    Cell* a = stack::arguments;
    Options o;
    o.header = logic::truth(a + 3);
    o.as_columns = logic::truth(a + 4);
    o.as_records = logic::truth(a + 5);
    o.flat = logic::truth(a + 6);
    o.trim = logic::truth(a + 7);
    // Conflicting refinements: the Vyx body's error value.
    if ((o.as_columns && o.as_records) || (o.flat && (o.as_columns || o.as_records || o.header))) return false;
    if (o.header && !o.as_records) o.as_columns = true;
    if (logic::truth(a + 1)) {
        if (type_of(a + 2) == TYPE_CHAR)
            o.delimiter.push_back(a[2].data2);
        else
            Line::each(a + 2, [&](uint32_t cp) { o.delimiter.push_back(cp); });
        if (o.delimiter.empty()) return false;  // raised by the Vyx body
    } else {
        o.delimiter.push_back(',');
    }
    o.quote = logic::truth(a + 8) ? a[9].data2 : '"';
    Node home = compiled::home_of(fn, quote_name);
    if (!home || !field(home, quote_name) || !field(home, double_name)) return false;
    // The settings of the latest call, as the Vyx body leaves them.
    Cell* base = stack::top;
    *field(home, quote_name) = Cell{TYPE_CHAR, 0, o.quote, 0};
    Line pair;
    pair.put(o.quote);
    pair.put(o.quote);
    Cell* doubled = pair.push();
    *field(home, double_name) = *doubled;
    Cell* out = stack::push_slot();
    Cell input = a[0];
    SeriesBuffer* b = node_buffer(input.data2);
    uint32_t unit = b->unit(), length = b->length();
    if (input.data1 > length) input.data1 = length;
    blk::make_at(out, 1 + (length - input.data1) / 80);
    Cell* line = stack::push_slot();
    blk::make_at(line, 16);
    Cell* value = stack::push_slot();
    value->header = TYPE_UNSET;
    Cell* names = stack::push_slot();
    blk::make_at(names, 1);
    Line first;
    first.put('A');
    Cell* a_name = first.push();
    blk::append(names, a_name);
    stack::top = a_name;
    uint32_t count = length - input.data1;
    Stop stop;
    uint32_t longest = 0;
    auto run = [&](auto reader) {
        stop = reader.read();
        longest = reader.longest;
    };
    {
        // Nearly all the reader makes is kept: collections while it reads
        // would each find the result grown and nothing to free, and every
        // full one (one each time the heap grew by half) would mark all of
        // it again, so a large input's time grew faster than its size. The
        // collector waits while it reads, and the collection then due runs
        // at the end, marking the result once. A stressed run collects as
        // everywhere, to check the reader's hold on its cells.
        std::optional<collector::Pause> waiting;
        if (!collector::stress_every) waiting.emplace();
        if (unit == 1)
            run(CsvReader<uint8_t>{nullptr, count, 0, input, o, out, line, value, names, 0, 0, {}, -1});
        else if (unit == 2)
            run(CsvReader<uint16_t>{nullptr, count, 0, input, o, out, line, value, names, 0, 0, {}, -1});
        else
            run(CsvReader<uint32_t>{nullptr, count, 0, input, o, out, line, value, names, 0, 0, {}, -1});
    }
    if (stop == Stop::hand_over) {
        stack::top = base;
        return false;
    }
    if (stop == Stop::exit) return true;
    if (collection_due(0)) collector::collect_if_active();
    if (o.as_columns && !make_columns(out, names, longest)) return true;
    stack::store_result_only(out);
    return true;
}

}  // namespace vyx::csv
