/*
 * Interprets draw-dialect blocks for terminal faces. Each command word is looked up in a table,
 * and a Reader reads and checks its arguments. Lines, boxes, triangles, circles, ellipses and text
 * become box-drawing and block characters in screen cells, clipped to the context's clip.
 * Transforms, clips, curves, images and similar commands are only checked, and their nested blocks
 * run in the same context. Keyword and command symbols are resolved again on each run. A bad value
 * raises a script error at its position, or, when system/view/silent? is true, throws Stopped,
 * which do_draw catches. The file also builds styled rich-text cells and installs draw_face_block
 * as the face-draw hook.
 */
#include "terminal/draw.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/integer.h"
#include "datatypes/pair.h"
#include "datatypes/point2d.h"
#include "datatypes/routine_table.h"
#include "datatypes/symbol.h"
#include "datatypes/system_object.h"
#include "datatypes/word.h"
#include "evaluator/protect.h"
#include "runtime/cells.h"
#include "runtime/console_output.h"
#include "runtime/cycle_stack.h"
#include "runtime/raise.h"
#include "terminal/backend.h"
#include "terminal/text.h"
#include "terminal/widgets.h"

namespace vyx::gui {

namespace {

// Makes the symbol and resolves it, so it compares equal to symbol_of_word of a word spelled the
// same way.
int32_t sym(const char* name) { return symbol::resolve(symbol::make(name)); }

// The words the dialect's commands take as arguments, looked up again for
// every run: symbols belong to one runtime.
struct Keywords {
    int32_t pen, fill_pen, off, linear, radial, diamond, pattern, bitmap, pad, repeat, reflect, tile, flip_x,
        flip_y, flip_xy, clamp, closed, border, crop, inset, replace, intersect, union_, xor_, exclude, sweep,
        large, backdrop, bold, italic, underline, strike;
};
// Shared by every Reader; it holds nothing until make_keywords has run.
Keywords kw;

// Name to member pointer, so one loop fills kw. A new keyword needs both a member and a row here.
constexpr struct {
    const char* name;
    int32_t Keywords::*member;
} kKeywordNames[] = {
    {"pen", &Keywords::pen},           {"fill-pen", &Keywords::fill_pen}, {"off", &Keywords::off},
    {"linear", &Keywords::linear},     {"radial", &Keywords::radial},     {"diamond", &Keywords::diamond},
    {"pattern", &Keywords::pattern},   {"bitmap", &Keywords::bitmap},     {"pad", &Keywords::pad},
    {"repeat", &Keywords::repeat},     {"reflect", &Keywords::reflect},   {"tile", &Keywords::tile},
    {"flip-x", &Keywords::flip_x},     {"flip-y", &Keywords::flip_y},     {"flip-xy", &Keywords::flip_xy},
    {"clamp", &Keywords::clamp},       {"closed", &Keywords::closed},     {"border", &Keywords::border},
    {"crop", &Keywords::crop},         {"inset", &Keywords::inset},       {"replace", &Keywords::replace},
    {"intersect", &Keywords::intersect}, {"union", &Keywords::union_},    {"xor", &Keywords::xor_},
    {"exclude", &Keywords::exclude},   {"sweep", &Keywords::sweep},       {"large", &Keywords::large},
    {"backdrop", &Keywords::backdrop}, {"bold", &Keywords::bold},         {"italic", &Keywords::italic},
    {"underline", &Keywords::underline}, {"strike", &Keywords::strike},
};

void make_command_symbols();

// This has to run before any Reader compares words, and do_draw and apply_text_styles call it
// first. It also fills the command tables.
void make_keywords() {
    for (const auto& k : kKeywordNames) kw.*k.member = sym(k.name);
    make_command_symbols();
}

// Thrown when system/view/silent? swallows a draw error: drawing stops.
struct Stopped {};

bool silent() {
    const Cell* s = system_object::field({"view", "silent?"});
    // True only when the field exists and holds a true logic.
    return s && type_of(s) == TYPE_LOGIC && s->data1 != 0;
}

[[noreturn]] void fail(err::Id id, const Cell* block, uint32_t pos) {
    if (silent()) throw Stopped{};
    // A copy of the block cell with its index moved to pos, so the error shows the block from the
    // offending value.
    Cell rest = *block;
    rest.data1 = pos;
    raise_error(id, &rest);
}

uint32_t symbol_of_word(const Cell* c) { return uint32_t(symbol::resolve(word::symbol_of(c))); }

// A word's value, or null for a word without one: a dialect word such as
// `pad` is no error where a colour may stand.
const Cell* value_of(const Cell* w) {
    Node ctx = word::ctx_of(w);
    if (!ctx) return nullptr;
    // A word whose index is not yet bound is looked up by symbol. If it is absent from the
    // context, the result is null rather than an error.
    if (word::index_of(w) < 0 && context::find_word(ctx, word::symbol_of(w), true) < 0) return nullptr;
    const Cell* v = context::get(w);
    return v && type_of(v) != TYPE_UNSET ? v : nullptr;
}

// Reads one block's values from its index.
struct Reader {
    Cell block;
    uint32_t i, end;

    uint32_t command = 0;  // where the command being read starts

    // Reading starts at the block cell's own index, not at the head of the series. end is the
    // whole series size.
    explicit Reader(const Cell* b) : block(*b), i(b->data1), end(blk::size(b->data2)) {}
    Cell* peek() const { return i < end ? blk::at(block.data2, i) : nullptr; }
    // A wrong argument is shown from its place; a missing one at the end of
    // the block from its command.
    [[noreturn]] void invalid() const { fail(err::script_draw_invalid, &block, i < end ? i : command); }

    bool is(int type) const {
        const Cell* c = peek();
        return c && type_of(c) == type;
    }
    bool word_is(int32_t symbol) const {
        const Cell* c = peek();
        return c && type_of(c) == TYPE_WORD && int32_t(symbol_of_word(c)) == symbol;
    }
    bool take_word(int32_t symbol) {
        if (!word_is(symbol)) return false;
        i++;
        return true;
    }
    bool is_point() const {
        const Cell* c = peek();
        return c && (type_of(c) == TYPE_PAIR || type_of(c) == TYPE_POINT2D);
    }
    bool is_number() const {
        const Cell* c = peek();
        return c && (type_of(c) == TYPE_INTEGER || type_of(c) == TYPE_FLOAT);
    }
    // Gives the tuple itself, whether it was written literally or named by a word. Any other value
    // gives null.
    const Cell* color_value() const {
        const Cell* c = peek();
        if (!c) return nullptr;
        if (type_of(c) == TYPE_TUPLE) return c;
        if (type_of(c) == TYPE_WORD) {
            const Cell* v = value_of(c);
            if (v && type_of(v) == TYPE_TUPLE) return v;
        }
        return nullptr;
    }
    bool is_color() const { return color_value() != nullptr; }

    void point(int32_t* x, int32_t* y) {
        const Cell* c = peek();
        if (!is_point()) invalid();
        // Pair values are whole numbers. point2d values are cut toward zero: 2.7x-1.5 reads as 2,
        // -1.
        if (type_of(c) == TYPE_PAIR) {
            *x = pair::x(c);
            *y = pair::y(c);
        } else {
            *x = int32_t(point2d::x(c));
            *y = int32_t(point2d::y(c));
        }
        i++;
    }
    void skip_point() {
        int32_t x, y;
        point(&x, &y);
    }
    double number() {
        const Cell* c = peek();
        if (!is_number()) invalid();
        i++;
        // An integer is widened to double, so callers see one numeric type.
        return type_of(c) == TYPE_INTEGER ? double(integer::get(c)) : cell_float(c);
    }
    uint32_t color() {
        const Cell* c = color_value();
        if (!c) invalid();
        i++;
        // The tuple is mapped to a palette colour here, so contexts store palette values.
        return rgb_to_palette(tuple_to_color(c));
    }
    void any_word() {
        if (!is(TYPE_WORD)) invalid();
        i++;
    }
    // Optional lit-word `pen` or `fill-pen` before a transformation.
    void optional_target() {
        const Cell* c = peek();
        if (c && type_of(c) == TYPE_LIT_WORD) {
            int32_t s = int32_t(symbol_of_word(c));
            // Any other lit-word in this place is invalid.
            if (s != kw.pen && s != kw.fill_pen) invalid();
            i++;
        }
    }
    void optional_points(int most) {
        // Skips up to `most` points without reading them; fewer, or none, is fine.
        for (int n = 0; n < most && is_point(); n++) i++;
    }
};

// ------------------------------------------------------------ cells

void put(DrawContext& ctx, int32_t col, int32_t row, uint32_t code, uint32_t fg, bool keep_fg, uint32_t bg,
         bool keep_bg) {
    // The clip is checked first, then the real screen; with no screen cells nothing is written.
    if (col < ctx.clip.left || row < ctx.clip.top || col >= ctx.clip.right || row >= ctx.clip.bottom) return;
    if (!screen.cells || col < 0 || row < 0 || col >= screen.width || row >= screen.height) return;
    ScreenCell* c = screen_cell(col, row);
    c->code = code;
    // Clearing SKIP makes the cell count as written again.
    c->attrs &= ~attr::SKIP;
    if (!keep_fg) c->fg = fg;
    if (!keep_bg) c->bg = bg;
}
// The pen writes the glyph and foreground and keeps the background. A fill writes a space with the
// fill as background and keeps the foreground.
void pen_cell(DrawContext& ctx, int32_t col, int32_t row, uint32_t code) {
    put(ctx, col, row, code, ctx.pen, false, 0, true);
}
void fill_cell(DrawContext& ctx, int32_t col, int32_t row) { put(ctx, col, row, ' ', 0, true, ctx.fill, false); }

// In a context without a target or with an empty clip, commands still read and check their
// arguments but draw nothing.
bool drawing(const DrawContext& ctx) { return ctx.target && !ctx.clip.empty(); }

// Bresenham from one cell to another, in screen cells. The walk stops once
// it has left the clip on the side it moves towards: nothing after that can
// be inside.
void plot_line(DrawContext& ctx, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, sx = x0 < x1 ? 1 : -1;
    // dy is kept negative: the usual all-direction Bresenham, with err = dx + dy.
    int64_t dy = y1 > y0 ? y0 - y1 : y1 - y0, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    const ClipRect& c = ctx.clip;
    for (;;) {
        // Example: from (0,0) to (10,0) with clip right 5. At x0 = 5 the walk moves right, past
        // the clip, with x still to go, so it returns without visiting 5 to 10.
        if ((sx > 0 && x0 >= c.right) || (sx < 0 && x0 < c.left) || (sy > 0 && y0 >= c.bottom) ||
            (sy < 0 && y0 < c.top))
            if (x0 != x1 || y0 != y1) {
                // Moving away on that axis only when that axis still moves.
                bool away = (sx > 0 && x0 >= c.right && x0 != x1) || (sx < 0 && x0 < c.left && x0 != x1) ||
                            (sy > 0 && y0 >= c.bottom && y0 != y1) || (sy < 0 && y0 < c.top && y0 != y1);
                if (away) return;
            }
        pen_cell(ctx, int32_t(x0), int32_t(y0), 0x2588);
        if (x0 == x1 && y0 == y1) return;
        int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void draw_box(DrawContext& ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Corners are sorted and moved by the context's origin in 64 bits; fl to fr and ft to fb are
    // the part inside the clip.
    int64_t l = int64_t(std::min(x0, x1)) + ctx.x, r = int64_t(std::max(x0, x1)) + ctx.x;
    int64_t t = int64_t(std::min(y0, y1)) + ctx.y, b = int64_t(std::max(y0, y1)) + ctx.y;
    const ClipRect& c = ctx.clip;
    int64_t fl = std::max<int64_t>(l, c.left), fr = std::min<int64_t>(r, c.right - 1);
    int64_t ft = std::max<int64_t>(t, c.top), fb = std::min<int64_t>(b, c.bottom - 1);
    if (fl > fr || ft > fb) return;
    if (ctx.fill_on)
        for (int64_t row = ft; row <= fb; row++)
            for (int64_t col = fl; col <= fr; col++) fill_cell(ctx, int32_t(col), int32_t(row));
    if (!ctx.pen_on) return;
    // Edges skip the corner columns and rows; the corners are drawn last. Example: box 0x0 4x2
    // gives ─ at columns 1 to 3 on rows 0 and 2, and │ at columns 0 and 4 on row 1.
    for (int64_t col = fl; col <= fr; col++) {
        if (col == l || col == r) continue;
        pen_cell(ctx, int32_t(col), int32_t(t), 0x2500);
        if (b != t) pen_cell(ctx, int32_t(col), int32_t(b), 0x2500);
    }
    for (int64_t row = ft; row <= fb; row++) {
        if (row == t || row == b) continue;
        pen_cell(ctx, int32_t(l), int32_t(row), 0x2502);
        if (r != l) pen_cell(ctx, int32_t(r), int32_t(row), 0x2502);
    }
    pen_cell(ctx, int32_t(l), int32_t(t), 0x250C);
    pen_cell(ctx, int32_t(r), int32_t(t), 0x2510);
    pen_cell(ctx, int32_t(l), int32_t(b), 0x2514);
    pen_cell(ctx, int32_t(r), int32_t(b), 0x2518);
}

struct Vertex {
    int64_t x, y;
};

void draw_triangle(DrawContext& ctx, Vertex v[3]) {
    // Sorting by row gives top, middle and bottom vertices for the scanline fill.
    std::sort(v, v + 3, [](const Vertex& a, const Vertex& b) { return a.y < b.y; });
    const Vertex &top = v[0], &mid = v[1], &bot = v[2];
    if (ctx.fill_on && bot.y > top.y) {
        auto edge = [](const Vertex& a, const Vertex& b, int64_t row) {
            if (b.y == a.y) return double(a.x);
            return double(a.x) + double(b.x - a.x) * double(row - a.y) / double(b.y - a.y);
        };
        int64_t first = std::max<int64_t>(top.y, ctx.clip.top), last = std::min<int64_t>(bot.y, ctx.clip.bottom);
        // Rows run from top up to but not including the bottom row, which only the outline
        // reaches. Example: (0,0), (4,2), (0,4): row 1 spans edge x 0 and 2, giving columns 0 to
        // 2; row 3 spans 0 and 4 + (0-4)*1/2 = 2, also columns 0 to 2.
        for (int64_t row = first; row < last; row++) {
            double xa = edge(top, bot, row);
            // The short side is top to middle above the middle row, and middle to bottom from
            // there on.
            double xb = (row < mid.y && mid.y != top.y) ? edge(top, mid, row) : edge(mid, bot, row);
            int64_t from = int64_t(std::min(xa, xb)), to = int64_t(std::max(xa, xb));
            from = std::max<int64_t>(from, ctx.clip.left);
            to = std::min<int64_t>(to, ctx.clip.right - 1);
            for (int64_t col = from; col <= to; col++) fill_cell(ctx, int32_t(col), int32_t(row));
        }
    }
    if (ctx.pen_on) {
        plot_line(ctx, top.x, top.y, mid.x, mid.y);
        plot_line(ctx, mid.x, mid.y, bot.x, bot.y);
        plot_line(ctx, bot.x, bot.y, top.x, top.y);
    }
}

// Bresenham's ellipse around (xm, ym) with radii a and b, in screen cells.
// The fill goes first so that the outline stays whole where several points
// share a row.
void plot_ellipse(DrawContext& ctx, int64_t xm, int64_t ym, int64_t a, int64_t b) {
    if (a < 1 || b < 1) return;
    // Radii beyond the screen's size draw nothing more that could be seen
    // yet would take long to walk.
    if (a > 100000 || b > 100000) return;
    for (int pass = 0; pass < 2; pass++) {
        bool fill = pass == 0;
        // The first pass fills and the second draws the outline; each runs only if its pen is on.
        if (fill ? !ctx.fill_on : !ctx.pen_on) continue;
        auto plot = [&](int64_t px, int64_t py) {
            if (!fill) {
                pen_cell(ctx, int32_t(px), int32_t(py), 0x2588);
                return;
            }
            // For the fill, each outline point fills its row from one step inside up to the centre
            // column inclusive. A point on the centre column fills nothing.
            if (py < ctx.clip.top || py >= ctx.clip.bottom) return;
            int64_t step = px < xm ? 1 : -1;
            for (int64_t col = px + step; px != xm; col += step) {
                fill_cell(ctx, int32_t(col), int32_t(py));
                if (col == xm) break;
            }
        };
        // The standard error terms of the Bresenham ellipse. The loop runs the quarter from x = -a
        // up to 0 and mirrors it into all four quarters.
        int64_t x = -a, y = 0;
        int64_t dx = (1 - 2 * a) * b * b, dy = a * a, err = dx + dy;
        do {
            plot(xm - x, ym + y);
            plot(xm + x, ym + y);
            plot(xm + x, ym - y);
            plot(xm - x, ym - y);
            int64_t e2 = 2 * err;
            if (e2 >= dx) {
                x++;
                err += dx += 2 * b * b;
            }
            if (e2 <= dy) {
                y++;
                err += dy += 2 * a * a;
            }
        } while (x <= 0);
        // Flat ellipses can end the loop before y reaches b; this finishes the top and bottom tips
        // on the centre column.
        while (y++ < b) {
            plot(xm, ym + y);
            plot(xm, ym - y);
        }
    }
}

void draw_text(DrawContext& ctx, int32_t px, int32_t py, const Cell* what) {
    TextStyle s;
    s.attrs = ctx.attrs | attr::ESCAPES;
    s.para = para_bit::WRAP;
    // Font colour if a font set one, else the pen if it is on, else 0.
    s.fg = ctx.font_color ? ctx.text_color : ctx.pen_on ? ctx.pen : 0;
    // The position is kept within half the int32 range.
    int32_t x = int32_t(std::clamp<int64_t>(int64_t(px) + ctx.x, INT32_MIN / 2, INT32_MAX / 2));
    int32_t y = int32_t(std::clamp<int64_t>(int64_t(py) + ctx.y, INT32_MIN / 2, INT32_MAX / 2));
    // A plain string is rendered as it is, with wrapping on.
    if (type_of(what) == TYPE_STRING) {
        Cell text = *what;
        render_text(&text, x, y, ctx.clip, s);
        return;
    }
    // A rich-text face: its widget's styled cells, or cells made for this
    // drawing when it has no widget yet.
    if (Cell* para = facet(what, words.para); para && type_of(para) == TYPE_OBJECT) s.para = para_flags(para);
    Widget* w = face_handle(what);
    // A rich-text widget's built cells are used as they are. Otherwise cells are made for this
    // call and freed by Free when the function leaves, even by an exception from render_text.
    if (w && w->class_data && w->type == words.rich_text) {
        s.styled = reinterpret_cast<CellArray*>(w->class_data);
        render_text(nullptr, x, y, ctx.clip, s);
        return;
    }
    CellArray* cells = nullptr;
    if (!build_rich_text_cells(what, &cells)) return;
    s.styled = cells;
    struct Free {
        CellArray* c;
        ~Free() { free_cell_array(c); }
    } owner{cells};
    render_text(nullptr, x, y, ctx.clip, s);
}

// ------------------------------------------------------------ the interpreter

void parse_block(DrawContext& ctx, const Cell* block);
void parse_shape(const Cell* block);

// Values after a set-word: the word is set to the block at that value.
void set_mark(Reader& r) {
    Cell word = *r.peek();
    Cell at = r.block;
    at.data1 = r.i + 1;
    context::set(&word, &at);
    r.i++;
}

void nested(DrawContext& ctx, Reader& r) {
    Cell inner = *r.peek();
    r.i++;
    // Recursion goes through parse_block, whose cycle guard stops a block that contains itself.
    parse_block(ctx, &inner);
}

void optional_nested(DrawContext& ctx, Reader& r) {
    if (r.is(TYPE_BLOCK)) nested(ctx, r);
}

void pen_command(DrawContext& ctx, Reader& r, bool fill) {
    if (r.take_word(kw.off)) {
        (fill ? ctx.fill_on : ctx.pen_on) = false;
        return;
    }
    if (r.is_color()) {
        uint32_t c = r.color();
        if (fill) {
            ctx.fill = c;
            ctx.fill_on = true;
        } else {
            ctx.pen = c;
            ctx.pen_on = true;
            // The pen colour also becomes the text colour unless a font set one.
            if (!ctx.font_color) ctx.text_color = c;
        }
        return;
    }
    // Gradients, patterns and bitmaps are checked and skipped; the pen state is left unchanged.
    if (r.take_word(kw.linear) || r.take_word(kw.radial) || r.take_word(kw.diamond)) {
        // Gradient: colours, each with an optional offset, then points and
        // numbers of its geometry, an optional spread word.
        int colours = 0;
        for (;;) {
            if (r.is_color()) {
                r.i++;
                colours++;
                if (r.is_number()) r.i++;
            } else if (r.is_point() || r.is_number()) {
                r.i++;
            } else {
                break;
            }
        }
        if (colours < 1) r.invalid();
        // At most one spread word is taken; its absence is no error.
        r.take_word(kw.pad) || r.take_word(kw.repeat) || r.take_word(kw.reflect);
        return;
    }
    if (r.take_word(kw.pattern)) {
        r.skip_point();
        r.optional_points(2);
        if (!r.is(TYPE_BLOCK)) r.invalid();
        Cell inner = *r.peek();
        r.i++;
        // The pattern's block is checked in a fresh context, apart from the current one.
        DrawContext none;
        parse_block(none, &inner);
        return;
    }
    if (r.take_word(kw.bitmap)) {
        const Cell* c = r.peek();
        bool image = c && (type_of(c) == TYPE_IMAGE ||
                           (type_of(c) == TYPE_WORD && value_of(c) && type_of(value_of(c)) == TYPE_IMAGE));
        if (!image) r.invalid();
        r.i++;
        r.take_word(kw.tile) || r.take_word(kw.flip_x) || r.take_word(kw.flip_y) || r.take_word(kw.flip_xy) ||
            r.take_word(kw.clamp);
        r.optional_points(2);
        return;
    }
    r.invalid();
}

void points_command(DrawContext& ctx, Reader& r, int least, int most, std::vector<Vertex>* out) {
    int n = 0;
    while (n < most && r.is_point()) {
        int32_t x, y;
        r.point(&x, &y);
        // Each point is moved by the context's origin in 64 bits.
        if (out) out->push_back({int64_t(x) + ctx.x, int64_t(y) + ctx.y});
        n++;
    }
    // Fewer than `least` points is invalid. Reading stops at `most`, so any further point is read
    // next as a command and fails.
    if (n < least) r.invalid();
}

// ------------------------------------------------------------ the commands

// Each command reads its arguments from just past its word, checks them and,
// when the context draws, draws.

void pen_(DrawContext& ctx, Reader& r) { pen_command(ctx, r, false); }
void fill_pen_(DrawContext& ctx, Reader& r) { pen_command(ctx, r, true); }

void line_(DrawContext& ctx, Reader& r) {
    std::vector<Vertex> pts;
    // Two or more points are drawn as connected segments, each end shared with the next segment.
    points_command(ctx, r, 2, INT32_MAX, &pts);
    if (drawing(ctx))
        for (size_t k = 1; k < pts.size(); k++) plot_line(ctx, pts[k - 1].x, pts[k - 1].y, pts[k].x, pts[k].y);
}

void box_(DrawContext& ctx, Reader& r) {
    int32_t x0, y0, x1, y1;
    r.point(&x0, &y0);
    r.point(&x1, &y1);
    // An optional number after the corners is read and ignored.
    if (r.is_number()) r.number();
    if (drawing(ctx)) draw_box(ctx, x0, y0, x1, y1);
}

void triangle_(DrawContext& ctx, Reader& r) {
    std::vector<Vertex> pts;
    points_command(ctx, r, 3, 3, &pts);
    if (drawing(ctx)) draw_triangle(ctx, pts.data());
}

// Checked only: at least three points, nothing drawn.
void polygon_(DrawContext& ctx, Reader& r) { points_command(ctx, r, 3, INT32_MAX, nullptr); }

void circle_(DrawContext& ctx, Reader& r) {
    int32_t x, y;
    r.point(&x, &y);
    double radius = r.number();
    // A second number replaces the first radius.
    if (r.is_number()) radius = r.number();
    if (drawing(ctx) && radius >= 1) {
        // Capped at 1e6 before the conversion; plot_ellipse draws nothing above 100000. The across
        // radius is twice the down radius.
        int64_t rr = int64_t(std::min(radius, 1e6));
        plot_ellipse(ctx, int64_t(x) + ctx.x, int64_t(y) + ctx.y, 2 * rr, rr);
    }
}

void ellipse_(DrawContext& ctx, Reader& r) {
    int32_t x, y, w, h;
    r.point(&x, &y);
    r.point(&w, &h);
    if (drawing(ctx) && w >= 1 && h >= 1) {
        // Point and size give the top-left corner and the extent. Radii are half the size, cut
        // down: 5 gives 2 and 6 gives 3. The centre is the corner plus the radii.
        int64_t a = int64_t((double(w) + 0.5) / 2), b = int64_t((double(h) + 0.5) / 2);
        plot_ellipse(ctx, int64_t(x) + ctx.x + a, int64_t(y) + ctx.y + b, a, b);
    }
}

void font_(DrawContext& ctx, Reader& r) {
    const Cell* c = r.peek();
    const Cell* f = c && type_of(c) == TYPE_WORD ? value_of(c) : c;
    // Takes a font object or a word naming one.
    if (!f || type_of(f) != TYPE_OBJECT) r.invalid();
    r.i++;
    const Cell* color = object_field(f, words.color);
    if (color && type_of(color) == TYPE_TUPLE) {
        ctx.text_color = rgb_to_palette(tuple_to_color(color));
        ctx.font_color = true;
    } else {
        // A font without a tuple colour clears the font colour, so text falls back to the pen.
        ctx.font_color = false;
    }
}

void text_(DrawContext& ctx, Reader& r) {
    int32_t x, y;
    r.point(&x, &y);
    const Cell* c = r.peek();
    // A rich-text face may be named by a word.
    if (c && type_of(c) == TYPE_WORD && value_of(c) && type_of(value_of(c)) == TYPE_OBJECT) c = value_of(c);
    if (!c || (type_of(c) != TYPE_STRING && type_of(c) != TYPE_OBJECT)) r.invalid();
    Cell what = *c;
    r.i++;
    if (drawing(ctx)) draw_text(ctx, x, y, &what);
}

// These commands only take and check their arguments.
void line_width_(DrawContext&, Reader& r) { r.number(); }
void one_word_(DrawContext&, Reader& r) { r.any_word(); }
void line_pattern_(DrawContext&, Reader& r) {
    while (r.is(TYPE_INTEGER)) r.i++;
}

void arc_(DrawContext&, Reader& r) {
    r.skip_point();
    r.skip_point();
    r.number();
    r.number();
    r.take_word(kw.closed);
}

void curve_(DrawContext& ctx, Reader& r) { points_command(ctx, r, 3, 4, nullptr); }

void spline_(DrawContext& ctx, Reader& r) {
    points_command(ctx, r, 2, INT32_MAX, nullptr);
    r.take_word(kw.closed);
}

void image_(DrawContext&, Reader& r) {
    const Cell* c = r.peek();
    bool image = c && (type_of(c) == TYPE_IMAGE ||
                       (type_of(c) == TYPE_WORD && value_of(c) && type_of(value_of(c)) == TYPE_IMAGE));
    if (!image) r.invalid();
    r.i++;
    r.optional_points(4);
    if (r.is_color()) r.i++;
    r.take_word(kw.border);
    if (r.take_word(kw.crop)) {
        r.skip_point();
        r.skip_point();
    }
}

void shadow_(DrawContext&, Reader& r) {
    r.skip_point();
    for (int n = 0; n < 2 && r.is(TYPE_INTEGER); n++) r.i++;
    if (r.is_color()) r.i++;
    r.take_word(kw.inset);
}

void clip_(DrawContext& ctx, Reader& r) {
    // A shape block or two corner points, then an optional mode word and an optional block run
    // with the same clip.
    if (r.is(TYPE_BLOCK)) {
        Cell shape = *r.peek();
        r.i++;
        parse_shape(&shape);
    } else {
        r.skip_point();
        r.skip_point();
    }
    r.take_word(kw.replace) || r.take_word(kw.intersect) || r.take_word(kw.union_) || r.take_word(kw.xor_) ||
        r.take_word(kw.exclude);
    optional_nested(ctx, r);
}

void shape_(DrawContext&, Reader& r) {
    if (!r.is(TYPE_BLOCK)) r.invalid();
    Cell shape = *r.peek();
    r.i++;
    parse_shape(&shape);
}

void rotate_(DrawContext& ctx, Reader& r) {
    r.optional_target();
    r.number();
    r.optional_points(1);
    optional_nested(ctx, r);
}

void scale_(DrawContext& ctx, Reader& r) {
    r.optional_target();
    r.number();
    r.number();
    optional_nested(ctx, r);
}

void translate_(DrawContext& ctx, Reader& r) {
    r.optional_target();
    r.skip_point();
    optional_nested(ctx, r);
}

void skew_(DrawContext& ctx, Reader& r) {
    r.optional_target();
    r.number();
    if (r.is_number()) r.number();
    optional_nested(ctx, r);
}

void transform_(DrawContext& ctx, Reader& r) {
    r.optional_target();
    r.optional_points(1);
    r.number();
    r.number();
    r.number();
    r.skip_point();
    optional_nested(ctx, r);
}

void push_(DrawContext& ctx, Reader& r) {
    if (!r.is(TYPE_BLOCK)) r.invalid();
    nested(ctx, r);
}

// The matrix block is read by its own Reader; exactly six numbers are allowed, and anything after
// them is invalid.
void matrix_(DrawContext&, Reader& r) {
    r.optional_target();
    if (!r.is(TYPE_BLOCK)) r.invalid();
    Reader m(r.peek());
    for (int n = 0; n < 6; n++) m.number();
    if (m.peek()) m.invalid();
    r.i++;
}

void target_only_(DrawContext&, Reader& r) { r.optional_target(); }

// The path commands of a shape block: checked, nothing drawn.

void move_(Reader& r) { r.skip_point(); }

void segments_(Reader& r) {
    int n = 0;
    while (r.is_point()) {
        r.i++;
        n++;
    }
    // Each segment command needs at least one point.
    if (n < 1) r.invalid();
}

void qcurv_(Reader& r) {
    r.skip_point();
    r.optional_points(INT32_MAX);
}

void hvline_(Reader& r) { r.number(); }

void shape_arc_(Reader& r) {
    r.skip_point();
    r.number();
    r.number();
    r.number();
    r.take_word(kw.sweep);
    r.take_word(kw.large);
}

void close_(Reader&) {}

// The commands by name. A word not listed is an invalid command.
template <typename Run>
struct Command {
    const char* name;
    Run run;
};
using DrawRun = void (*)(DrawContext&, Reader&);
using ShapeRun = void (*)(Reader&);

// Row order here is the order of command_symbols. Shape blocks have their own table, so `line`
// there means path segments.
constexpr Command<DrawRun> kCommands[] = {
    {"pen", pen_},           {"fill-pen", fill_pen_},     {"line", line_},
    {"box", box_},           {"triangle", triangle_},     {"polygon", polygon_},
    {"circle", circle_},     {"ellipse", ellipse_},       {"font", font_},
    {"text", text_},         {"line-width", line_width_}, {"line-join", one_word_},
    {"line-cap", one_word_}, {"anti-alias", one_word_},   {"line-pattern", line_pattern_},
    {"arc", arc_},           {"curve", curve_},           {"spline", spline_},
    {"image", image_},       {"shadow", shadow_},         {"clip", clip_},
    {"shape", shape_},       {"rotate", rotate_},         {"scale", scale_},
    {"translate", translate_}, {"skew", skew_},           {"transform", transform_},
    {"push", push_},         {"matrix", matrix_},         {"reset-matrix", target_only_},
    {"invert-matrix", target_only_},
};
constexpr Command<ShapeRun> kShapeCommands[] = {
    {"move", move_},   {"line", segments_}, {"curv", segments_}, {"qcurve", segments_}, {"curve", segments_},
    {"qcurv", qcurv_}, {"hline", hvline_},  {"vline", hvline_},  {"arc", shape_arc_},   {"close", close_},
};

// The symbol of each command, in the order of its table, resolved with the
// keywords.
int32_t command_symbols[std::size(kCommands)];
int32_t shape_command_symbols[std::size(kShapeCommands)];

void make_command_symbols() {
    for (size_t k = 0; k < std::size(kCommands); k++) command_symbols[k] = sym(kCommands[k].name);
    for (size_t k = 0; k < std::size(kShapeCommands); k++) shape_command_symbols[k] = sym(kShapeCommands[k].name);
}

// The row of `symbol` among the symbols of a table; -1 when it is none.
template <size_t N>
int find_command(const int32_t (&symbols)[N], int32_t symbol) {
    for (size_t k = 0; k < N; k++)
        if (symbols[k] == symbol) return int(k);
    return -1;
}

void run_command(DrawContext& ctx, Reader& r, int32_t cmd) {
    int k = find_command(command_symbols, cmd);
    if (k < 0) {
        // Steps back so the error is shown at the unknown word itself rather than after it.
        r.i--;
        r.invalid();
    }
    kCommands[k].run(ctx, r);
}

void guard_block(const Cell* block) {
    // A block already being parsed higher up is an infinite draw error, shown from the block's own
    // index.
    if (is_cycle_found(block->data2)) fail(err::script_draw_infinite, block, block->data1);
}

void parse_block(DrawContext& ctx, const Cell* block) {
    guard_block(block);
    CycleGuard guard(block->data2);
    Reader r(block);
    while (r.i < r.end) {
        Cell* c = r.peek();
        switch (type_of(c)) {
        case TYPE_WORD: {
            int32_t cmd = int32_t(symbol_of_word(c));
            r.command = r.i++;
            run_command(ctx, r, cmd);
            break;
        }
        case TYPE_SET_WORD:
            set_mark(r);
            break;
        case TYPE_BLOCK:
            nested(ctx, r);
            break;
        default:
            // Any value other than a word, set-word or block where a command should be is invalid.
            r.invalid();
        }
    }
}

void parse_shape(const Cell* block) {
    guard_block(block);
    CycleGuard guard(block->data2);
    Reader r(block);
    while (r.i < r.end) {
        Cell* c = r.peek();
        if (type_of(c) == TYPE_SET_WORD) {
            set_mark(r);
            continue;
        }
        if (type_of(c) != TYPE_WORD) r.invalid();
        int32_t cmd = int32_t(symbol_of_word(c));
        r.command = r.i++;
        int k = find_command(shape_command_symbols, cmd);
        if (k < 0) {
            r.i--;
            r.invalid();
        }
        kShapeCommands[k].run(r);
    }
}

}  // namespace

void do_draw(DrawContext& ctx, const Cell* commands) {
    // With no target, a non-block or empty block is skipped. With a target, a non-block is still
    // skipped.
    if (!ctx.target && (type_of(commands) != TYPE_BLOCK || blk::length(commands) == 0)) return;
    if (type_of(commands) != TYPE_BLOCK) return;
    make_keywords();
    // Each run starts with the pen on in colour 0, no fill and no font colour.
    ctx.pen_on = true;
    ctx.pen = 0;
    ctx.fill_on = false;
    ctx.font_color = false;
    ctx.text_color = 0;
    Cell block = *commands;
    try {
        parse_block(ctx, &block);
    } catch (const Stopped&) {
    }
}

// Pairs set a 1-based start and a length, clipped to the cells. Example: with 10 cells, 3x4 gives
// start 2 and length 4, and 9x5 gives start 8 and length 2. Each style then applies to that range.
void apply_text_styles(CellArray* cells, const Cell* styles, const Cell*) {
    if (!cells || type_of(styles) != TYPE_BLOCK) return;
    make_keywords();
    Reader r(styles);
    int32_t start = 0, length = 0;
    int32_t count = int32_t(cell_array_count(cells));
    while (r.i < r.end) {
        Cell* c = r.peek();
        int type = type_of(c);
        if (type == TYPE_PAIR) {
            start = pair::x(c) - 1;
            length = pair::y(c);
            if (start < 0) start = 0;
            if (length > count - start) length = count - start;
            r.i++;
        } else if (r.is_color()) {
            set_range_font_color(cells, start, length, tuple_to_color(r.color_value()));
            r.i++;
        } else if (r.take_word(kw.backdrop)) {
            const Cell* col = r.color_value();
            if (!col) r.invalid();
            set_range_backdrop(cells, start, length, tuple_to_color(col));
            r.i++;
        } else if (r.take_word(kw.bold)) {
            set_range_bold(cells, start, length);
        } else if (r.take_word(kw.italic)) {
            set_range_italic(cells, start, length);
        } else if (r.word_is(kw.underline) || r.word_is(kw.strike) || r.word_is(kw.border)) {
            int32_t s = int32_t(symbol_of_word(r.peek()));
            r.i++;
            // underline, strike and border each take an optional colour and lit-word; border
            // changes no cells.
            if (r.is_color()) r.i++;
            if (r.is(TYPE_LIT_WORD)) r.i++;
            if (s == kw.underline) set_range_underline(cells, start, length);
            if (s == kw.strike) set_range_strike(cells, start, length);
        } else if (type == TYPE_STRING || type == TYPE_INTEGER || type == TYPE_FLOAT || type == TYPE_NONE) {
            r.i++;
        } else {
            r.invalid();
        }
    }
}

bool build_rich_text_cells(const Cell* face, CellArray** cells) {
    Cell* text = facet(face, words.text);
    Cell* data = facet(face, words.data);
    if (!text || type_of(text) != TYPE_STRING || !data || type_of(data) != TYPE_BLOCK) return false;
    TextCursor t(text);
    // Empty text gives false and leaves the cells as they were.
    uint32_t n = t.end > t.pos ? t.end - t.pos : 0;
    if (n == 0) return false;
    uint32_t bg = 0;
    if (Cell* color = facet(face, words.color); color && type_of(color) == TYPE_TUPLE) {
        uint32_t c = tuple_to_color(color);
        // The face colour becomes each cell's background unless its top byte is 255.
        if ((c >> 24) != 255) bg = rgb_to_palette(c);
    }
    // The array is reused when its count already matches and made again otherwise.
    if (cell_array_count(*cells) != n) {
        free_cell_array(*cells);
        *cells = make_cell_array(n);
    }
    ScreenCell* out = cell_array_cells(*cells);
    for (uint32_t k = 0; k < n; k++) out[k] = ScreenCell{t.at(t.pos + k), bg, 0, 0};
    Cell styles = *data;
    Cell str = *text;
    apply_text_styles(*cells, &styles, &str);
    return true;
}

namespace {
int rich_text_update(Widget* w) {
    auto* cells = reinterpret_cast<CellArray*>(w->class_data);
    build_rich_text_cells(&w->face, &cells);
    // Stored back because the build may have replaced the array.
    w->class_data = reinterpret_cast<uintptr_t>(cells);
    return 0;
}
void rich_text_render(int32_t x, int32_t y, Widget* w) { render_face(x, y, w, 0); }
}  // namespace

void make_rich_text_widget(Widget* w) {
    w->update = rich_text_update;
    w->render = rich_text_render;
    rich_text_update(w);
}

namespace {
// The draw block whose error was reported last, so that a bad block on a
// face redrawn every frame is reported once.
Node reported_block = 0;
uint32_t reported_index = 0;
}  // namespace

void draw_face_block(int32_t x, int32_t y, Widget* w, ClipRect clip, uint32_t attrs) {
    Cell* draw = facet(&w->face, words.draw);
    if (!draw || type_of(draw) != TYPE_BLOCK) return;
    DrawContext ctx;
    ctx.target = w;
    ctx.x = x;
    ctx.y = y;
    ctx.clip = clip;
    // Drawing ignores NO_TEXT and MASKED from the face's attributes.
    ctx.attrs = attrs & ~(attr::NO_TEXT | attr::MASKED);
    Cell commands = *draw;
    protect::Guard guard;
    if (guard.run([&] { do_draw(ctx, &commands); })) {
        // A clean run forgets the last report, so a later error in the same block is shown again.
        if (reported_block == commands.data2) reported_block = 0;
        return;
    }
    // The same block at the same index as the last report: already shown, nothing printed.
    if (reported_block == commands.data2 && reported_index == commands.data1) return;
    reported_block = commands.data2;
    reported_index = commands.data1;
    // Printed as print does: the UI steps aside and is drawn again below.
    print_report(error::report(guard.error()));
}

namespace {
struct InstallDraw {
    // Installs the hook while statics are set up, before any face is drawn.
    InstallDraw() { draw_face = draw_face_block; }
} install_draw;
}  // namespace

}  // namespace vyx::gui
