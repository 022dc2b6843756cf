#include "terminal/render.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/cells.h"
#include "runtime/console_output.h"
#include "terminal/modes.h"
#include "terminal/text.h"
#include "terminal/widgets.h"

namespace vyx::gui {

void (*draw_face)(int32_t x, int32_t y, Widget* w, ClipRect clip, uint32_t attrs) = nullptr;

namespace {
std::string output;

bool on_screen(int32_t col, int32_t row) {
    return screen.cells && col >= 0 && row >= 0 && col < screen.width && row < screen.height;
}

// Writing over half of a wide character turns its other half into a blank,
// so that a row never loses a column to a stale skip cell.
void break_wide_neighbours(int32_t col, int32_t row, int width) {
    ScreenCell* c = screen_cell(col, row);
    if ((c->attrs & attr::SKIP) && col > 0) {
        ScreenCell* first = c - 1;
        first->code = ' ';
    }
    int32_t after = col + width;
    if (after < screen.width) {
        ScreenCell* next = screen_cell(after, row);
        if (next->attrs & attr::SKIP) {
            next->attrs &= ~attr::SKIP;
            next->code = ' ';
        }
    }
}

// A character and the combining marks after it share its cell: the cell's
// code is then CLUSTER_BASE plus the cluster's number here. A cluster keeps
// its number while it is in use, so frames still compare cells by code; the
// table starts again, with a whole frame, once it has grown large.
constexpr uint32_t CLUSTER_BASE = 0x110000, CLUSTER_LIMIT = 4096, CLUSTER_MARKS = 8;
std::vector<std::u32string> clusters;
std::unordered_map<std::u32string, uint32_t> cluster_numbers;

// Marks that join the character before them on a terminal. Other zero-width
// characters (joiners, spaces, variation selectors, tags) stay out of the
// frame: a terminal may join or widen what stands around them, and the
// columns would no longer be the ones counted.
bool joins_previous(uint32_t cp) {
    return cp != 0 && cp != 0xAD && !(cp >= 0x180B && cp <= 0x180F) && !(cp >= 0x200B && cp <= 0x206F) &&
           !(cp >= 0xFE00 && cp <= 0xFE0F) && cp != 0xFEFF && !(cp >= 0xE0000 && cp <= 0xE0FFF);
}

uint32_t with_mark(uint32_t code, uint32_t mark) {
    std::u32string s = code >= CLUSTER_BASE ? clusters[code - CLUSTER_BASE] : std::u32string(1, char32_t(code));
    if (s.size() > CLUSTER_MARKS) return code;
    s += char32_t(mark);
    auto [at, added] = cluster_numbers.try_emplace(s, uint32_t(clusters.size()));
    if (added) clusters.push_back(std::move(s));
    return CLUSTER_BASE + at->second;
}

void put_char(int32_t col, int32_t row, uint32_t cp, int width, const ScreenCell* styled, const ScreenCell& cur) {
    if (!on_screen(col, row)) return;
    break_wide_neighbours(col, row, width);
    ScreenCell* c = screen_cell(col, row);
    c->code = cp;
    if (styled) {
        c->bg = styled->bg;
        c->fg = styled->fg;
        c->attrs = styled->attrs | cur.attrs;
    } else {
        c->fg = cur.fg;
        c->attrs = cur.attrs;
    }
    for (int i = 1; i < width && col + i < screen.width; i++) screen_cell(col + i, row)->attrs = attr::SKIP;
}

bool find_hint(const Cell* options, Cell* hint) {
    uint32_t n = blk::size(options->data2);
    for (uint32_t i = options->data1; i + 1 < n; i++) {
        const Cell* v = blk::at(options->data2, i);
        if (type_of(v) == TYPE_REF && series::rs_length(v) == 4 && string::is_match_ascii(v, "hint")) {
            *hint = *blk::at(options->data2, i + 1);
            return true;
        }
    }
    return false;
}

bool non_empty_string(const Cell* v) { return v && type_of(v) == TYPE_STRING && series::rs_length(v) > 0; }

void append_utf8(std::string& out, uint32_t cp) {
    // Text must never reach the terminal as a control: a tab is a blank, the
    // other C0 and C1 codes (and anything no character) show as U+FFFD.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF)
        cp = cp == '\t' ? ' ' : 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

void append_number(std::string& out, const char* format, int n) {
    char buf[32];
    int len = std::snprintf(buf, sizeof buf, format, n);
    out.append(buf, size_t(len));
}
}  // namespace

std::string& frame_output() { return output; }

ClipRect clip_to_parent(int32_t x, int32_t y, const Widget* w) {
    CellSize size = widget_size(w);
    int32_t right = x + size.x, bottom = y + size.y;
    const Widget* p = w->parent;
    if (p && !is_window(p)) {
        int32_t ox = x - int32_t(w->left), oy = y - int32_t(w->top);
        CellSize ps = widget_size(p);
        right = std::min(right, ox + ps.x);
        bottom = std::min(bottom, oy + ps.y);
        x = std::max(x, ox);
        y = std::max(y, oy);
    }
    right = std::min(right, screen.width);
    bottom = std::min(bottom, screen.height);
    return {x < 1 ? 0 : x, y < 1 ? 0 : y, right, bottom};
}

void fill_cells(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t bg) {
    int32_t right = std::min(left + width, screen.width), bottom = std::min(top + height, screen.height);
    left = std::max(left, 0);
    top = std::max(top, 0);
    for (int32_t row = top; row < bottom; row++) {
        for (int32_t col = left; col < right; col++) {
            ScreenCell* c = screen_cell(col, row);
            if (c->attrs & attr::SKIP) break_wide_neighbours(col, row, 1);
            c->code = ' ';
            c->bg = bg;
            c->attrs &= ~attr::SKIP;
        }
        // A wide character whose second half the fill covered.
        if (right < screen.width && left < right) break_wide_neighbours(right - 1, row, 1);
    }
}

Extent measure_wrapped(const Cell* text, int32_t wrap) {
    TextCursor t(text);
    int32_t lines = 1, columns = 0, widest = 0;
    while (t.more()) {
        uint32_t c = t.peek();
        if (c == '\n') {
            widest = std::max(widest, columns);
            columns = 0;
            lines++;
            t.pos++;
            continue;
        }
        int w = char_columns(c);
        if (wrap > 0 && columns + w > wrap) {
            if (columns == 0) break;
            widest = std::max(widest, columns);
            columns = 0;
            lines++;
            continue;
        }
        columns += w;
        t.pos++;
    }
    return {std::max(widest, columns), lines};
}

ClipRect align_in_rect(const Cell* text, ClipRect rect, uint32_t para) {
    if (para == 0) return rect;
    int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    Extent e = measure_wrapped(text, width);
    int32_t dx = 0, dy = 0;
    if (e.columns < width) {
        if (para & para_bit::CENTER) dx = (width - e.columns) / 2;
        else if (para & para_bit::RIGHT) dx = width - e.columns;
    }
    if (e.lines < height) {
        if (para & para_bit::MIDDLE) dy = (height - e.lines) / 2;
        else if (para & para_bit::BOTTOM) dy = height - e.lines;
    }
    return {rect.left + dx, rect.top + dy, rect.right, rect.bottom};
}

bool apply_sgr_code(ScreenCell* s, uint32_t code) {
    static const uint32_t BITS[10] = {0, attr::BOLD, attr::DIM, attr::ITALIC, attr::UNDERLINE, attr::BLINK, 0,
                                      attr::REVERSE, attr::CONCEAL, attr::STRIKE};
    if (code == 0) {
        s->fg = s->bg = 0;
        // The render flags stay: a reset must not unmask a password.
        s->attrs &= attr::MASKED | attr::ESCAPES | attr::NO_TEXT;
    } else if (code <= 9) {
        s->attrs |= BITS[code];
    } else if (code >= 21 && code <= 29) {
        s->attrs &= ~BITS[code - 20];
    } else if (code >= 30 && code <= 37) {
        s->fg = basic_color(code - 30);
    } else if (code >= 40 && code <= 47) {
        s->bg = basic_color(code - 40);
    } else if (code == 39) {
        s->fg = basic_color(BASIC_DEFAULT);
    } else if (code == 49) {
        s->bg = basic_color(BASIC_DEFAULT);
    } else if (code >= 90 && code <= 97) {
        s->fg = basic_color(code - 80);
    } else if (code >= 100 && code <= 107) {
        s->bg = basic_color(code - 90);
    } else {
        return false;
    }
    return true;
}

uint32_t parse_sgr_escape(const TextCursor& text, uint32_t pos, ScreenCell* style) {
    uint32_t p = pos + 1;
    if (p >= text.end || text.at(p) != '[') return 0;
    p++;
    uint32_t params[3] = {0, 0, 0};
    int count = 0;
    uint32_t current = 0;
    while (p < text.end) {
        uint32_t c = text.at(p++);
        if (c >= '0' && c <= '9') {
            current = (current * 10 + (c - '0')) % 65535;
        } else if (c == ';') {
            if (count == 2) {
                count = 0;  // a fourth parameter starts a new group
            } else {
                params[count++] = current;
            }
            current = 0;
        } else if (c == 'm') {
            params[count++] = current;
            if (count == 3 && (params[0] == 38 || params[0] == 48) && params[1] == 5) {
                (params[0] == 38 ? style->fg : style->bg) = palette_color(params[2]);
            } else {
                for (int i = 0; i < count; i++) apply_sgr_code(style, params[i]);
            }
            return p - pos;
        } else {
            // Cursor moves, erasures and anything else end the sequence unused.
            return p - pos;
        }
    }
    return p - pos;
}

void render_text(const Cell* text, int32_t x, int32_t y, ClipRect clip, const TextStyle& style) {
    Cell none{TYPE_NONE, 0, 0, 0};
    TextCursor t = style.styled ? TextCursor(cell_array_cells(style.styled), cell_array_count(style.styled))
                                : TextCursor(text ? text : &none);
    bool wrap = style.para & para_bit::WRAP;
    bool escapes = style.attrs & attr::ESCAPES;
    ScreenCell cur{0, 0, style.fg, style.attrs};
    auto escape = [&]() {
        if (!escapes || t.peek() != 27) return false;
        uint32_t n = parse_sgr_escape(t, t.pos, &cur);
        t.pos += n;
        return n > 0;
    };
    // Scrolled lines start left of x: what falls before the clip is walked, not drawn.
    int32_t left = wrap ? x : x - style.shift;
    int32_t col = left, row = y;
    ScreenCell* last = nullptr;  // the cell of the character drawn last, for its marks
    // Rows above the clip are walked by the same rules, not drawn.
    while (t.more() && row < clip.bottom) {
        if (escape()) continue;
        uint32_t c = t.peek();
        if (c == '\n') {
            row++;
            col = left;
            last = nullptr;
            t.pos++;
            continue;
        }
        int w = char_columns(c);
        if (w == 0) {  // a combining mark has no cell of its own
            if (last && !(last->attrs & attr::MASKED) && joins_previous(c)) last->code = with_mark(last->code, c);
            t.pos++;
            continue;
        }
        const ScreenCell* styled = style.styled ? &cell_array_cells(style.styled)[t.pos] : nullptr;
        if ((cur.attrs | (styled ? styled->attrs : 0)) & attr::MASKED) w = 1;
        if (col + w > clip.right) {
            if (wrap) {
                if (col == x || x + w > clip.right) return;
                row++;
                col = x;
                continue;
            }
            // The rest of the line is dropped (its style changes still count).
            while (t.more() && t.peek() != '\n')
                if (!escape()) t.pos++;
            continue;
        }
        t.pos++;
        last = nullptr;
        if (row >= clip.top && col >= clip.left && on_screen(col, row)) {
            put_char(col, row, c, w, styled, cur);
            last = screen_cell(col, row);
        }
        col += w;
    }
}

void render_face(int32_t x, int32_t y, Widget* w, uint32_t attrs) { render_face_from(x, y, w, attrs, 0); }

void render_face_from(int32_t x, int32_t y, Widget* w, uint32_t attrs, uint32_t skip, int32_t shift) {
    TextStyle s;
    s.attrs = attrs;
    s.shift = shift;
    const Cell* face = &w->face;
    if (Cell* color = facet(face, words.color); color && type_of(color) == TYPE_TUPLE)
        s.bg = rgb_to_palette(tuple_to_color(color));
    if (Cell* font = facet(face, words.font); font && type_of(font) == TYPE_OBJECT) {
        Cell* fc = object_field(font, words.color);
        if (fc && type_of(fc) == TYPE_TUPLE) s.fg = rgb_to_palette(tuple_to_color(fc));
    }
    if (Cell* para = facet(face, words.para); para && type_of(para) == TYPE_OBJECT) s.para = para_flags(para);
    if (w->flags & wflag::PASSWORD) s.attrs |= attr::MASKED;

    ClipRect clip = clip_to_parent(x, y, w);
    if (clip.empty()) return;
    fill_cells(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, s.bg);

    if (w->image_cells) {
        TextStyle image;
        image.para = para_bit::WRAP;
        image.styled = w->image_cells;
        render_text(nullptr, x, y, clip, image);
    }
    if (type_of(&w->display) == TYPE_STRING) {
        TextStyle display = s;
        display.para = 0;
        render_text(&w->display, x, y, clip, display);
    }
    if (!(attrs & attr::NO_TEXT)) {
        Cell* text = facet(face, words.text);
        if (w->type == words.rich_text && w->class_data && text && type_of(text) == TYPE_STRING) {
            TextStyle rich = s;
            rich.styled = reinterpret_cast<CellArray*>(w->class_data);
            render_text(nullptr, x, y, clip, rich);
        } else {
            Cell shown{TYPE_NONE, 0, 0, 0};
            if (non_empty_string(text)) {
                shown = *text;
                if (skip < series::rs_length(&shown)) shown.data1 += skip;
            } else if (Cell* options = facet(face, words.options); options && type_of(options) == TYPE_BLOCK) {
                if (find_hint(options, &shown)) s.attrs |= attr::DIM;
            }
            if (type_of(&shown) == TYPE_STRING) {
                CellSize size = widget_size(w);
                ClipRect at = align_in_rect(&shown, {x, y, x + size.x, y + size.y}, s.para);
                render_text(&shown, at.left, at.top, clip, s);
            }
        }
    }
    if (Cell* draw = facet(face, words.draw); draw && type_of(draw) == TYPE_BLOCK && blk::length(draw) > 0) {
        if (draw_face) draw_face(x, y, w, clip, attrs);
    }
}

void emit_color_sequence(std::string& out, uint32_t color, bool foreground) {
    static const char* const BASIC[BASIC_COUNT][2] = {
        {"40", "30"},   {"41", "31"},   {"42", "32"},   {"43", "33"},   {"44", "34"},   {"45", "35"},
        {"46", "36"},   {"47", "37"},   {"0", "0"},     {"49", "39"},   {"100", "90"},  {"101", "91"},
        {"102", "92"},  {"103", "93"},  {"104", "94"},  {"105", "95"},  {"106", "96"},  {"107", "97"}};
    out += "\033[";
    switch (color_kind(color)) {
    case COLOR_DEFAULT:
        out += foreground ? "39" : "49";
        break;
    case COLOR_BASIC: {
        uint32_t i = color & 0xFF;
        out += i < BASIC_COUNT ? BASIC[i][foreground] : "0";
        break;
    }
    case COLOR_PALETTE:
        append_number(out, foreground ? "38;5;%d" : "48;5;%d", int(color & 0xFF));
        break;
    case COLOR_TRUE:
        append_number(out, foreground ? "38;2;%d" : "48;2;%d", int((color >> 16) & 0xFF));
        append_number(out, ";%d", int((color >> 8) & 0xFF));
        append_number(out, ";%d", int(color & 0xFF));
        break;
    default:
        out += "0";
    }
    out += "m";
}

const ScreenCell& emit_cell_attributes(std::string& out, const ScreenCell& p, const ScreenCell& n) {
    auto on = [&](uint32_t bit) { return !(p.attrs & bit) && (n.attrs & bit); };
    auto off = [&](uint32_t bit) { return (p.attrs & bit) && !(n.attrs & bit); };
    // SGR 22 ends bold and dim alike: the one that stays is set again.
    bool normal = off(attr::DIM) || off(attr::BOLD);
    if (normal) {
        out += "\033[22m";
        if (n.attrs & attr::DIM) out += "\033[2m";
    } else if (on(attr::DIM)) {
        out += "\033[2m";
    }
    if (on(attr::REVERSE)) out += "\033[7m";
    if (off(attr::REVERSE)) out += "\033[27m";
    if (normal ? (n.attrs & attr::BOLD) != 0 : on(attr::BOLD)) out += "\033[1m";
    if (on(attr::ITALIC)) out += "\033[3m";
    if (off(attr::ITALIC)) out += "\033[23m";
    if (on(attr::STRIKE)) out += "\033[9m";
    if (off(attr::STRIKE)) out += "\033[29m";
    if (on(attr::UNDERLINE)) out += "\033[4m";
    if (off(attr::UNDERLINE)) out += "\033[24m";
    if (p.fg != n.fg) emit_color_sequence(out, n.fg, true);
    if (p.bg != n.bg) emit_color_sequence(out, n.bg, false);
    return n;
}

namespace {
// The frame the terminal shows: the cells last written, so that the next
// frame writes only the runs of cells that differ. Not valid until a whole
// frame has been written since the terminal was last touched by anything
// else (a print above the UI, a resize, the alternate screen).
struct ShownFrame {
    std::vector<ScreenCell> cells;
    int32_t width = 0, height = 0;
    bool full_screen = false;
    bool valid = false;
    int32_t cursor_column = -1;  // where the last frame left the cursor; -1 unknown
};
ShownFrame shown;

bool same_cell(const ScreenCell& a, const ScreenCell& b) {
    return a.code == b.code && a.bg == b.bg && a.fg == b.fg && a.attrs == b.attrs;
}

// A cell that shows nothing on a cleared row.
bool blank_cell(const ScreenCell& c) {
    return (c.code == 0 || c.code == ' ') && c.bg == 0 &&
           !(c.attrs & (attr::REVERSE | attr::UNDERLINE | attr::STRIKE | attr::MASKED | attr::SKIP));
}

// How many of a row's `width` cells are written: the blanks that end it are
// not (see blank_cell).
int32_t written_width(const ScreenCell* line, int32_t width) {
    while (width > 0 && blank_cell(line[width - 1])) width--;
    return width;
}

// Writes one cell (its attribute changes, then its character); the cell
// it leaves as the terminal's current style.
void put_cell(ScreenCell& previous, const ScreenCell& c) {
    previous = emit_cell_attributes(output, previous, c);
    if (c.attrs & attr::MASKED) output += '*';
    else if (c.code == 0) output += ' ';
    else if (c.code < CLUSTER_BASE) append_utf8(output, c.code);
    else
        for (char32_t cp : clusters[c.code - CLUSTER_BASE]) append_utf8(output, uint32_t(cp));
}

void move_rows(int32_t from, int32_t to) {
    if (to > from) append_number(output, to - from == 1 ? "\033[B" : "\033[%dB", to - from);
    else if (to < from) append_number(output, from - to == 1 ? "\033[A" : "\033[%dA", from - to);
}

// Moves the cursor from column `from` (-1: unknown) to `to` on its row.
void move_columns(int32_t from, int32_t to) {
    if (from == to) return;
    if (to == 0) {
        output += '\r';
    } else if (from >= 0 && to > from) {
        append_number(output, to - from == 1 ? "\033[C" : "\033[%dC", to - from);
    } else if (from >= 0 && from - to < to) {
        append_number(output, from - to == 1 ? "\033[D" : "\033[%dD", from - to);
    } else {
        output += '\r';
        append_number(output, to == 1 ? "\033[C" : "\033[%dC", to);
    }
}

void build_full_frame(int32_t width, int32_t height) {
    if (backend.full_screen) {
        output += "\033[H";
    } else {
        output += "\r";
        if (backend.previous_ui_height > 0) append_number(output, "\033[%dA", backend.previous_ui_height);
        output += "\033[0J";
    }
    ScreenCell previous{};
    for (int32_t row = 0; row < height; row++) {
        const ScreenCell* line = screen.cells + size_t(row) * size_t(width);
        // Inline, the blanks that end a row are not written (the rows were
        // cleared): a terminal that rewraps its lines when it narrows keeps
        // a row whose text fits on one line, so the frame is where the next
        // one expects it. Full-screen rows are not cleared first, and what
        // stands there may be anything (a resized terminal moves its lines):
        // they are written whole.
        int32_t end = backend.full_screen ? width : written_width(line, width);
        for (int32_t col = 0; col < end; col++) {
            const ScreenCell& c = line[col];
            if (c.attrs & attr::SKIP) continue;
            put_cell(previous, c);
        }
        if (row < height - 1) {
            // Each row starts in the default style: its unwritten end and the
            // line break are the terminal's own.
            previous = emit_cell_attributes(output, previous, ScreenCell{});
            output += "\r\n";
        }
    }
    emit_cell_attributes(output, previous, ScreenCell{});
}

// The runs of cells that differ from the shown frame, each reached by a
// cursor move from where the last one ended; the style is carried from run
// to run. A gap of a few equal cells is written over rather than moved over.
// Returns the row the cursor ends on; *column where on it (-1 unknown).
int32_t build_changed_runs(int32_t width, int32_t height, int32_t* column) {
    constexpr int32_t kGap = 3;
    int32_t row = backend.previous_ui_height, col = shown.cursor_column;
    ScreenCell previous{};
    bool wrote = false;
    for (int32_t y = 0; y < height; y++) {
        const ScreenCell* now = screen.cells + size_t(y) * size_t(width);
        const ScreenCell* was = shown.cells.data() + size_t(y) * size_t(width);
        auto differs = [&](int32_t x) { return !same_cell(now[x], was[x]); };
        int32_t x = 0;
        while (x < width) {
            if (!differs(x)) {
                x++;
                continue;
            }
            // A run starts on a character's first cell, and ends after its last.
            int32_t start = x;
            while (start > 0 && (now[start].attrs & attr::SKIP)) start--;
            int32_t end = x + 1;
            for (;;) {
                while (end < width && differs(end)) end++;
                int32_t next = end;
                while (next < width && next - end < kGap && !differs(next)) next++;
                if (next < width && next - end < kGap) end = next;
                else break;
            }
            while (end < width && (now[end].attrs & attr::SKIP)) end++;
            move_rows(row, y);
            row = y;
            move_columns(col, start);
            bool wide = false;
            for (int32_t i = start; i < end; i++) {
                if (now[i].attrs & attr::SKIP) {
                    wide = true;
                    continue;
                }
                put_cell(previous, now[i]);
            }
            wrote = true;
            // After a wide character (whose width the terminal decides) or
            // at the terminal's last column the column is not known.
            col = wide || end >= terminal.columns ? -1 : end;
            x = end;
        }
    }
    if (wrote) emit_cell_attributes(output, previous, ScreenCell{});
    *column = col;
    return row;
}
}  // namespace

void forget_shown_frame() { shown.valid = false; }

void frame_resized(int32_t columns) {
    if (shown.valid && !shown.full_screen && backend.frame_written && columns > 0) {
        // The rows of the inline frame above the cursor that no longer fit
        // on one line each take as many lines as they now need, on a
        // terminal that rewraps its lines as it narrows; the cursor too
        // moves down a line for every width it stood past.
        int32_t lines = 0;
        for (int32_t y = 0; y < backend.previous_ui_height && y < shown.height; y++) {
            const ScreenCell* line = shown.cells.data() + size_t(y) * size_t(shown.width);
            int32_t end = written_width(line, shown.width);
            lines += end > columns ? (end + columns - 1) / columns : 1;
        }
        if (shown.cursor_column > 0) lines += shown.cursor_column / columns;
        backend.previous_ui_height = lines;
    }
    shown.valid = false;
    backend.dirty = true;
}

void build_frame() {
    output.clear();
    int32_t width = screen.width, height = screen.height;
    if (width < 1 || height < 1 || !screen.cells) return;
    bool diff = backend.frame_written && shown.valid && shown.width == width && shown.height == height &&
                shown.full_screen == backend.full_screen;
    int32_t row = height - 1, column = -1;
    if (diff) row = build_changed_runs(width, height, &column);
    else build_full_frame(width, height);
    Widget* focused = backend.focused;
    if (focused && (focused->flags & wflag::CARET) && backend.caret_column >= 0 && backend.caret_row >= 0) {
        if (diff) {
            move_rows(row, backend.caret_row);
            move_columns(column, backend.caret_column);
        } else {
            output += "\r";
            if (height - backend.caret_row - 1 > 0)
                append_number(output, "\033[%dA", height - backend.caret_row - 1);
            if (backend.caret_column > 0) append_number(output, "\033[%dC", backend.caret_column);
        }
        backend.previous_ui_height = backend.caret_row;
        column = backend.caret_column;
    } else {
        if (diff) move_rows(row, height - 1);
        backend.previous_ui_height = height - 1;
    }
    shown.cells.assign(screen.cells, screen.cells + size_t(width) * size_t(height));
    shown.width = width;
    shown.height = height;
    shown.full_screen = backend.full_screen;
    shown.cursor_column = column;
    shown.valid = true;
}

void write_screen_buffer() {
    if (screen.width < 1 || screen.height < 1) return;
    backend.dirty = true;
    build_frame();
    write_output(output);
    output.clear();
    backend.frame_written = true;
    backend.dirty = false;
}

void flush_screen() {
    fit_inline_area();
    if (!backend.dirty || !backend.active) return;
    ensure_screen_buffer(backend.active);
    if (clusters.size() > CLUSTER_LIMIT) {
        clusters.clear();
        cluster_numbers.clear();
        forget_shown_frame();
    }
    clear_screen_buffer();
    render_tree(backend.active->window);
    bool caret = backend.focused && (backend.focused->flags & wflag::CARET);
    if (!caret) hide_cursor();
    flush_output();
    write_screen_buffer();
    if (caret) show_cursor();
    flush_output();
}

}  // namespace vyx::gui
