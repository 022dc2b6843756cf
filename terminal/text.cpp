/*
 * Converts between script values and the terminal's own values: colour tuples to colour words and
 * then to the nearest of 256 palette entries, flag words and para! settings to bit sets, and pairs
 * to point2D!s. TextCursor reads a string! in 1-, 2- or 4-byte units, or a run of styled cells.
 * Width measurement, the caret and index queries of text_box_metrics and adjust_utf16_count all
 * build on it. The range styles change the cells of a cell array in place, clipped to its count.
 * init_flag_words must run before get_flags can match any word.
 */
#include "terminal/text.h"

#include <climits>
#include <cstring>

#include "datatypes/float.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point2d.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "runtime/cells.h"
#include "runtime/char_width.h"
#include "runtime/raise.h"
#include "terminal/render.h"
#include "terminal/widgets.h"

namespace vyx::gui {

// Uses at most four bytes, byte i in bits 8*i. A 3-byte tuple 255.0.0 gives 0x0000FF, with an
// alpha of 0.
uint32_t tuple_to_color(const Cell* t) {
    uint32_t c = 0;
    int n = tuple::length(t) < 4 ? tuple::length(t) : 4;
    for (int i = 0; i < n; i++) c |= uint32_t(tuple::byte_at(t, i)) << (8 * i);
    return c;
}

uint32_t face_color(const Cell* font) {
    Cell* color = object_field(font, words.color);
    // A missing field and a non-tuple value both give 0.
    return color && type_of(color) == TYPE_TUPLE ? tuple_to_color(color) : 0;
}

void pair_to_point2d(Cell* cell) {
    // Any other type is left unchanged.
    if (type_of(cell) != TYPE_PAIR) return;
    point2d::make_at(cell, float(pair::x(cell)), float(pair::y(cell)));
}

namespace {
struct FlagWord {
    const char* name;
    uint32_t bit;
    // Stays 0 until init_flag_words puts the resolved symbol of name here.
    int32_t symbol;
};
FlagWord flag_words[] = {
    {"all-over", face_flag::ALL_OVER, 0},   {"focusable", face_flag::FOCUSABLE, 0},
    {"tri-state", face_flag::TRI_STATE, 0}, {"scrollable", face_flag::SCROLLABLE, 0},
    {"password", face_flag::PASSWORD, 0},   {"no-sync", face_flag::NO_SYNC, 0},
    {"fullscreen", face_flag::FULLSCREEN, 0}, {"popup", face_flag::POPUP, 0},
    {"modal", face_flag::MODAL, 0},         {"resize", face_flag::RESIZE, 0},
    {"no-buttons", face_flag::NO_BUTTONS, 0}, {"no-max", face_flag::NO_MAX, 0},
    {"no-min", face_flag::NO_MIN, 0},       {"no-title", face_flag::NO_TITLE, 0},
    {"no-border", face_flag::NO_BORDER, 0},
};

uint32_t flag_bit(const Cell* w) {
    int32_t s = symbol::resolve(word::symbol_of(w));
    // Compares resolved symbols, so a word that is bound elsewhere still matches by its spelling.
    for (const FlagWord& f : flag_words)
        if (f.symbol == s) return f.bit;
    raise_error(err::script_invalid_arg, w);
}
}  // namespace

void init_flag_words() {
    for (FlagWord& f : flag_words) f.symbol = symbol::resolve(symbol::make(f.name));
}

uint32_t get_flags(const Cell* flags) {
    int t = type_of(flags);
    if (t == TYPE_WORD || t == TYPE_LIT_WORD) return flag_bit(flags);
    if (t != TYPE_BLOCK) return 0;
    uint32_t bits = 0;
    // The walk runs from the block's index (data1) to the end of its series. Values that are not
    // words are skipped, and an unknown word raises in flag_bit.
    uint32_t n = blk::size(flags->data2);
    for (uint32_t i = flags->data1; i < n; i++) {
        const Cell* v = blk::at(flags->data2, i);
        if (type_of(v) == TYPE_WORD || type_of(v) == TYPE_LIT_WORD) bits |= flag_bit(v);
    }
    return bits;
}

uint32_t para_flags(const Cell* para) {
    uint32_t bits = 0;
    // Centre is tested first, so a value can set only one of CENTER and RIGHT. The same holds for
    // MIDDLE and BOTTOM.
    if (is_word(object_field(para, words.align), words.center)) bits |= para_bit::CENTER;
    else if (is_word(object_field(para, words.align), words.right)) bits |= para_bit::RIGHT;
    if (is_word(object_field(para, words.v_align), words.middle)) bits |= para_bit::MIDDLE;
    else if (is_word(object_field(para, words.v_align), words.bottom)) bits |= para_bit::BOTTOM;
    const Cell* wrap = object_field(para, words.wrap);
    // Only a logic! true sets WRAP. A missing field, or any other type, leaves it off.
    if (wrap && type_of(wrap) == TYPE_LOGIC && wrap->data1) bits |= para_bit::WRAP;
    return bits;
}

namespace {
struct Rgb {
    int r, g, b;
};
const Rgb SYSTEM_COLORS[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                               {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                               {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                               {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
// The six levels of each axis of the 6x6x6 colour cube.
const int CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};

// Maps an entry to RGB. Entries 0-15 are the system colours. Entries 16-231 are the cube: n-16
// split into base-6 digits r, g, b, so 160 is {215, 0, 0}. Entries 232-255 are greys 8, 18, ...
// 238.
Rgb palette_entry(int n) {
    if (n < 16) return SYSTEM_COLORS[n];
    if (n < 232) {
        n -= 16;
        return {CUBE_LEVELS[n / 36], CUBE_LEVELS[(n / 6) % 6], CUBE_LEVELS[n % 6]};
    }
    int v = 8 + 10 * (n - 232);
    return {v, v, v};
}
// The cube level nearest v. Below 48 gives 0, below 115 gives 1, and above that each level is 40
// wide: 200 gives (200-35)/40 = 4, and 255 gives 5.
int cube_level(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }
int distance(Rgb a, Rgb b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}
}  // namespace

// Tries the nearest cube entry and the nearest grey and keeps whichever is closer in squared RGB
// distance. Example: R=200, G=30, B=30. The cube entry is 16+36*4 = 160, {215,0,0}, at distance
// 2025. The grey is 232+(86-3)/10 = 240, {88,88,88}, at distance 19272. So palette entry 160 is
// returned.
uint32_t rgb_to_palette(uint32_t color) {
    // An alpha byte of 255 means fully transparent. It gives 0, a colour word of the default kind.
    if ((color >> 24) == 255) return 0;
    Rgb c{int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)};
    int cube = 16 + 36 * cube_level(c.r) + 6 * cube_level(c.g) + cube_level(c.b);
    int avg = (c.r + c.g + c.b) / 3;
    // Any average above 238 is clamped to the last grey, 255. Integer division truncates toward
    // zero, so averages 0-12 all give 232.
    int grey = 232 + (avg > 238 ? 23 : (avg - 3) / 10);
    int best = distance(c, palette_entry(cube)) < distance(c, palette_entry(grey)) ? cube : grey;
    return palette_color(uint32_t(best));
}

int char_columns(uint32_t cp) { return char_display_width(cp); }

TextCursor::TextCursor(const Cell* str) {
    // A non-string leaves end at 0, so more() is false at once.
    if (!str || !is_any_string(type_of(str))) return;
    SeriesBuffer* b = node_buffer(str->data2);
    unit = b->flags & series_flag::UNIT_MASK;
    data = b->read_head();
    pos = str->data1;
    // end counts characters, not bytes. pos is clamped to it, so a string index past its tail
    // reads nothing.
    end = (b->tail - b->offset) / unit;
    if (pos > end) pos = end;
}

TextCursor::TextCursor(const ScreenCell* run, uint32_t count) : pos(0), end(count), cells(run) {}

int32_t measure_text(const Cell* str, int32_t limit, int32_t* chars, int32_t* lines) {
    TextCursor t(str);
    int32_t n_lines = 1, current = 0, widest = 0, n_chars = 0, last = 0;
    // Stops once a line reaches limit columns. A line feed resets the current line, so the walk
    // goes on over later lines.
    while (t.more() && current < limit) {
        uint32_t c = t.peek();
        t.pos++;
        if (c == '\n') {
            n_lines++;
            if (current > widest) widest = current;
            current = 0;
            last = 0;
        } else {
            last = char_columns(c);
            current += last;
        }
        n_chars++;
    }
    if (current > widest) widest = current;
    // Only the last character can carry the width past limit. It is taken back out of the width
    // and the count. Example: limit 5 and "abcd" followed by a 2-column character gives 6, so the
    // result is width 4 and 4 characters.
    if (widest > limit) {
        widest -= last;
        n_chars--;
    }
    if (chars) *chars = n_chars;
    if (lines) *lines = n_lines;
    return widest;
}

int32_t adjust_utf16_count(const Cell* str, int32_t start, int32_t count, int32_t delta) {
    TextCursor t(str);
    // Only 4-byte strings hold code points above 0xFFFF. Other strings, and cell runs, return
    // count unchanged.
    if (t.unit != 4 || t.cells) return count;
    uint32_t i = t.pos + uint32_t(start > 0 ? start : 0);
    int64_t end = int64_t(i) + count;
    for (; int64_t(i) < end && i < t.end; i++) {
        if (t.at(i) > 0xFFFF) {
            count += delta;
            // With a negative delta, count is in UTF-16 units, and each astral character uses two
            // of them. So the range also shrinks by one. Example: "a😀b" with count 4 and delta -1
            // gives 3.
            if (delta < 0) end--;
        }
    }
    return count;
}

namespace {
// x and y are left untouched for other types. That is why a size that is neither a pair nor a
// point keeps width at INT_MAX.
bool position_of(const Cell* v, int32_t& x, int32_t& y) {
    if (type_of(v) == TYPE_PAIR) {
        x = pair::x(v);
        y = pair::y(v);
        return true;
    }
    if (type_of(v) == TYPE_POINT2D) {
        x = int32_t(point_detail::value(v->data1));
        y = int32_t(point_detail::value(v->data2));
        return true;
    }
    return false;
}
}  // namespace

Cell* text_box_metrics(const Cell* face, const Cell* argument, int query, Cell* out) {
    int32_t width = INT_MAX, height = INT_MAX;
    if (Cell* size = facet(face, words.size)) position_of(size, width, height);
    (void)height;
    Cell* text = facet(face, words.text);
    Cell empty{TYPE_NONE, 0, 0, 0};
    // A missing or non-string text is read as an empty cursor, so every query sees no characters.
    TextCursor t(text && type_of(text) == TYPE_STRING ? text : &empty);
    switch (query) {
    case 0:
    case 6: {
        int64_t n = type_of(argument) == TYPE_INTEGER ? int32_t(argument->data2) : 0;
        int32_t col = 0, line = 0, count = 0, last = 0;
        int32_t lf_col = -1, lf_line = 0;
        // Walks the first n characters and wraps when a character would pass width. The wrapped
        // character is not consumed, so it is tried again at the start of the next line.
        while (count < n && t.more()) {
            uint32_t c = t.peek();
            if (c == '\n') {
                lf_col = col;
                lf_line = line;
                line++;
                col = 0;
                last = 0;
                t.pos++;
                count++;
                continue;
            }
            int w = char_columns(c);
            col += w;
            if (col > width) {
                line++;
                col -= w;
                // A character wider than a whole line can never fit, so the walk stops instead of
                // looping.
                if (col <= 0) break;
                col = 0;
                continue;
            }
            // Any consumed character other than a line feed clears the line feed's recorded
            // position.
            lf_col = -1;
            last = w;
            t.pos++;
            count++;
        }
        if (query == 0) {
            // The n-th character a line feed: its left edge is the end of its line.
            if (lf_col >= 0 && count == n && n > 0) {
                col = lf_col;
                line = lf_line;
            } else {
                // col is the right edge of the n-th character, so this gives its left edge.
                // Example: "abc" with n = 2 gives (1, 0), the left edge of "b".
                col -= last;
            }
        } else {
            // Query 6 reports the line number counted from 1.
            line++;
        }
        return point2d::make_at(out, float(col), float(line));
    }
    case 1:
    case 5: {
        int32_t x = 0, y = 0;
        position_of(argument, x, y);
        int32_t col = 0, line = 0, index = 1;
        // Skips whole lines until line y, wrapping at width. A character that overflows the line
        // is put back to start the next one. index counts the characters consumed, from 1.
        while (t.more() && line < y) {
            uint32_t c = t.peek();
            t.pos++;
            index++;
            if (c == '\n') {
                line++;
                col = 0;
                continue;
            }
            col += char_columns(c);
            if (col >= width) {
                line++;
                if (col > width) {
                    t.pos--;
                    index--;
                }
                col = 0;
            }
        }
        // Then walks along line y until column x, stopping after a line feed.
        while (t.more() && col < x) {
            uint32_t c = t.peek();
            t.pos++;
            index++;
            if (c == '\n') break;
            col += char_columns(c);
        }
        // For query 5, reaching the end of the text at or before the position counts one character
        // fewer.
        if (query == 5 && col <= x && line <= y && !t.more()) index--;
        *out = Cell{TYPE_INTEGER, 0, uint32_t(index), 0};
        return out;
    }
    case 2:
        return vyx::float_::make_at(out, 1.0);
    default: {
        Extent e = measure_wrapped(text && type_of(text) == TYPE_STRING ? text : &empty,
                                   width == INT_MAX ? 0 : width);
        if (query == 3) return point2d::make_at(out, float(e.columns), float(e.lines));
        *out = Cell{TYPE_INTEGER, 0, uint32_t(e.lines), 0};
        return out;
    }
    }
}

void update_para(const Cell* face, uint32_t) {
    Cell* type = facet(face, words.type);
    Cell* state = facet(face, words.state);
    if (!type || type_of(type) != TYPE_WORD || !state || type_of(state) != TYPE_BLOCK) return;
    if (blk::length(state) < 2) return;
    Cell* bits = blk::head(state) + 1;
    // The integer is the second cell of the state block, which link_face creates.
    if (type_of(bits) == TYPE_INTEGER) bits->data2 |= 0x40000;
}

uint32_t font_state_handle(const Cell* font) {
    Cell* state = object_field(font, words.state);
    if (!state) return 0;
    // state may be the handle itself or a block whose first cell is the handle.
    if (type_of(state) == TYPE_BLOCK && blk::length(state) > 0) state = blk::head(state);
    return type_of(state) == TYPE_HANDLE ? state->data2 : 0;
}

void release_font_state(Cell* font) {
    if (Cell* state = object_field(font, words.state)) *state = Cell{TYPE_NONE, 0, 0, 0};
}

namespace {
template <class Fn> void for_range(CellArray* run, int32_t start, int32_t length, Fn fn) {
    int32_t count = int32_t(cell_array_count(run));
    if (start < 0 || start >= count || length <= 0) return;
    // The end is chosen by comparing length with count - start, so start + length is never formed
    // when it would overflow. Example: count 10, start 8, length 5 styles cells 8 and 9.
    int32_t end = length > count - start ? count : start + length;
    for (int32_t i = start; i < end; i++) fn(cell_array_cells(run)[i]);
}
}  // namespace

void set_range_font_color(CellArray* run, int32_t start, int32_t length, uint32_t color) {
    // The colour is converted once, then stored in each cell of the range. A transparent colour
    // stores 0.
    uint32_t c = rgb_to_palette(color);
    for_range(run, start, length, [c](ScreenCell& s) { s.fg = c; });
}
void set_range_backdrop(CellArray* run, int32_t start, int32_t length, uint32_t color) {
    uint32_t c = rgb_to_palette(color);
    for_range(run, start, length, [c](ScreenCell& s) { s.bg = c; });
}
void set_range_bold(CellArray* run, int32_t start, int32_t length) {
    for_range(run, start, length, [](ScreenCell& s) { s.attrs |= attr::BOLD; });
}
void set_range_italic(CellArray* run, int32_t start, int32_t length) {
    for_range(run, start, length, [](ScreenCell& s) { s.attrs |= attr::ITALIC; });
}
void set_range_underline(CellArray* run, int32_t start, int32_t length) {
    for_range(run, start, length, [](ScreenCell& s) { s.attrs |= attr::UNDERLINE; });
}
void set_range_strike(CellArray* run, int32_t start, int32_t length) {
    for_range(run, start, length, [](ScreenCell& s) { s.attrs |= attr::STRIKE; });
}

void zero_fill(void* memory, uint32_t bytes) { std::memset(memory, 0, bytes); }

}  // namespace vyx::gui
