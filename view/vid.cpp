// The compiled body of the layout dialect's fetch-options (view/vid.vyx) for
// the options most faces of a layout have: a text, a size (a pair, a point
// or a width), a colour, ended by the next style, a set-word, a layout
// keyword or the end of the block. It reads the options as the Vyx body does,
// sets the face's facets through their change handler in the same order and
// sizes the face by the same calc-size. Anything else (an option word, a
// block, a word standing for a value, a second colour, styling, a face with
// actors, paddings, margins or options of its own, a list or container) is
// seen before anything changes and goes to the Vyx body.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "datatypes/series.h"
#include "datatypes/point2d.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/compiled.h"
#include "evaluator/trace.h"
#include "runtime/raise.h"
#include "datatypes/function.h"
#include "runtime/cells.h"
#include "runtime/stack.h"
#include "view/compiled_fields.h"

namespace vyx::view_vid {

using namespace view_compiled;

namespace {

// The node of a function's Vyx body.
inline Node calc_body(const Cell* fn) { return node_buffer(fn->data3)->read_cells()[function::MORE_BODY].data2; }

inline int32_t canon_of(const Cell* w) { return symbol::resolve(word::symbol_of(w)); }

// The value after the first set-word of the name in a template block (none
// past its end), as select-field finds it; null when the block has none.
const Cell* select_field(const Cell* block, int32_t name) {
    if (type_of(block) != TYPE_BLOCK) return nullptr;
    const Cell* c = node_buffer(block->data2)->read_cells() + block->data1;
    uint32_t n = blk::length(block);
    for (uint32_t i = 0; i < n; i++)
        if (type_of(c + i) == TYPE_SET_WORD && canon_of(c + i) == name) return i + 1 < n ? c + i + 1 : &NONE_CELL;
    return nullptr;
}
inline bool field_is_none(const Cell* block, int32_t name) {
    const Cell* v = select_field(block, name);
    return !v || type_of(v) == TYPE_NONE;
}

// Whether a block holds a word of the name (find's match: any kind of word,
// any letter case), from `from` on, every `skip`th value.
bool holds_word(const Cell* block, int32_t name, uint32_t from, uint32_t skip) {
    if (type_of(block) != TYPE_BLOCK && type_of(block) != TYPE_HASH) return false;
    const Cell* c = node_buffer(block->data2)->read_cells() + block->data1;
    uint32_t n = blk::length(block);
    for (uint32_t i = from; i < n; i += skip)
        if (is_any_word(type_of(c + i)) && canon_of(c + i) == name) return true;
    return false;
}

// A word's value by its binding, null when it cannot be read.
const Cell* peek(const Cell* w) {
    Node ctx = w->data1;
    if (!ctx) return nullptr;
    int32_t index = int32_t(w->data3);
    return index < 0 ? context::get_value_ptr(int32_t(w->data2), ctx) : context::value_at(ctx, uint32_t(index));
}

inline const Cell* map_select(const Cell* m, const Cell* key) {
    if (!m || type_of(m) != TYPE_MAP) return nullptr;
    const Cell* v = map::select_value(m, key, false, false);
    return v && type_of(v) != TYPE_NONE ? v : nullptr;
}

inline double coord(const Cell* c, int i) {
    if (type_of(c) == TYPE_PAIR) return i ? pair::y(c) : pair::x(c);
    return i ? point2d::y(c) : point2d::x(c);
}

// max-size of two sizes (pairs or points): per coordinate, a pair when both
// are pairs, else a point.
Cell max_size(const Cell* a, const Cell* b) {
    Cell out = NONE_CELL;
    if (type_of(a) == TYPE_PAIR && type_of(b) == TYPE_PAIR)
        pair::make_at(&out, std::max(pair::x(a), pair::x(b)), std::max(pair::y(a), pair::y(b)));
    else
        point2d::make_at(&out, float(std::max(coord(a, 0), coord(b, 0))), float(std::max(coord(a, 1), coord(b, 1))));
    return out;
}


// The face's types whose sizing or options the Vyx body alone follows.
bool own_road_type(int32_t type) {
    static const int32_t types[] = {canonical("base"),      canonical("rich-text"), canonical("tab-panel"),
                                    canonical("text-list"), canonical("drop-list"), canonical("drop-down"),
                                    canonical("panel"),     canonical("group-box"), canonical("area")};
    for (int32_t t : types)
        if (t == type) return true;
    return false;
}

// A value of the options as the Vyx body reads it: what it is to this road.
enum Read { TAKE, END, VYX };

}  // namespace

VYX_COMPILED_BODY(fetch_options_body, "system/view/VID/fetch-options", "view/vid.vyx",
                  "face [object!] opts [object!] style [block!] spec [block!] css [block!] reactors [block!] "
                  "styling? [logic!] /no-skip /tight") {
    static Home words_home("option-words"), system_home("system"), calc_home("calc-size");
    static Field option_words("option-words"), system("system"), calc_size("calc-size");
    static Field view("view"), vid("VID"), styles("styles"), evt_names("evt-names"), metrics("metrics");
    static Field paddings("paddings"), margins("margins"), platform("platform"), size_text("size-text");
    static Field type_f("type"), size_f("size"), text_f("text"), color_f("color"), data_f("data"), font_f("font"),
        actors_f("actors"), options_f("options");
    static Field o_size("size"), o_size_x("size-x"), o_text("text"), o_color("color");
    static const int32_t space_word = canonical("space"), style_word = canonical("style"),
                         template_word = canonical("template"), styled_word = canonical("styled"),
                         actors_word = canonical("actors");
    Cell* a = stack::arguments;
    // styling?, /no-skip, /tight: a style definition and a spec at its first
    // option are the Vyx body's; tight only lays out nested blocks.
    if (truth(a + 6) || truth(a + 7)) return false;
    Cell face = a[0], opts = a[1], style = a[2], spec = a[3], css = a[4];
    Node fctx = face.data1, octx = opts.data1;
    if (!context::is_object_context(fctx) || !context::is_object_context(octx)) return false;
    // The option record has no handlers: its fields are set as they are.
    if (context::owner_of(octx)->data3 != 0) return false;

    Node words_ctx = words_home.of(fn), sys_ctx = system_home.of(fn), calc_ctx = calc_home.of(fn);
    if (!words_ctx || !sys_ctx || !calc_ctx) return false;
    const Cell* words = option_words.in(words_ctx);
    const Cell* sys = system.in(sys_ctx);
    const Cell* calc = calc_size.in(calc_ctx);
    if (!words || !calc || type_of(words) != TYPE_BLOCK || type_of(calc) != TYPE_FUNCTION) return false;
    const Cell* v = view.of(sys);
    const Cell* vid_obj = vid.of(v);
    const Cell* style_map = styles.of(vid_obj);
    const Cell* events = evt_names.of(v);
    const Cell* m = metrics.of(v);
    if (!style_map || type_of(style_map) != TYPE_MAP || !events || !m) return false;
    // The measure of a text is the library's calc-size over the backend's
    // routine: a size, whatever the text.
    const Cell* measure = size_text.of(platform.of(v));
    if (!measure || type_of(measure) != TYPE_ROUTINE || !trace::is_library(calc_body(calc))) return false;
    // calc-size of a face of this road's types and a text is the library's
    // size-text of the face, which asks the backend's measure: called here
    // at once while size-text is the library's, reading the same system.
    static Home size_text_home("size-text"), measure_home("system");
    static Field size_text_fn("size-text");
    static const int32_t rich_text_word = canonical("rich-text");
    Node st_home = size_text_home.of(calc);
    const Cell* st_fn = st_home ? size_text_fn.in(st_home) : nullptr;
    bool measure_directly = st_fn && type_of(st_fn) == TYPE_FUNCTION && trace::is_library(calc_body(st_fn)) &&
                            measure_home.of(st_fn) == sys_ctx;
    Cell measure_fn = *measure;

    // The face: a type this road sizes, a pair for its size, no actors nor
    // options, no paddings nor margins for its type.
    const Cell* ty = type_f.in(fctx);
    const Cell* sz = size_f.in(fctx);
    if (!ty || !sz || !text_f.in(fctx) || !color_f.in(fctx) || !data_f.in(fctx) || !font_f.in(fctx)) return false;
    const Cell* act = actors_f.in(fctx);
    const Cell* fopts = options_f.in(fctx);
    if (!act || !fopts || type_of(act) != TYPE_NONE || type_of(fopts) != TYPE_NONE) return false;
    if (type_of(ty) != TYPE_WORD || own_road_type(canon_of(ty)) || type_of(sz) != TYPE_PAIR) return false;
    if (map_select(paddings.of(m), ty) || map_select(margins.of(m), ty)) return false;
    // The style: its template has no actors, it was not made by `style`.
    const Cell* tmpl = select_field(&style, template_word);
    if (!field_is_none(&style, styled_word) || (tmpl && !field_is_none(tmpl, actors_word))) return false;
    if (!o_size.in(octx) || !o_size_x.in(octx) || !o_text.in(octx) || !o_color.in(octx)) return false;

    // The options, read without changing anything.
    Cell text = NONE_CELL, size = NONE_CELL, size_x = NONE_CELL, color = NONE_CELL;
    const Cell* cells = node_buffer(spec.data2)->read_cells();
    uint32_t total = blk::size(spec.data2);
    uint32_t pos = spec.data1;
    for (;;) {
        pos++;
        if (pos >= total) break;
        const Cell* c = cells + pos;
        int t = type_of(c);
        Read r = VYX;
        if (t == TYPE_WORD) {
            int32_t name = canon_of(c);
            if (holds_word(words, name, 0, 1)) {
                r = name == space_word || name == style_word ? END : VYX;
            } else if (holds_word(&css, name, 0, 2) || map_select(style_map, c)) {
                r = END;
            } else if (holds_word(events, name, 1, 2)) {
                r = VYX;
            } else {
                // The word's value is what the Vyx body reads: one it ends
                // the options at (a function, a word, nothing set) or not.
                const Cell* w = peek(c);
                if (!w) return false;
                switch (type_of(w)) {
                case TYPE_PAIR: case TYPE_POINT2D: case TYPE_STRING: case TYPE_LOGIC: case TYPE_DATE:
                case TYPE_PERCENT: case TYPE_IMAGE: case TYPE_TUPLE: case TYPE_INTEGER: case TYPE_BLOCK:
                case TYPE_GET_WORD: case TYPE_CHAR:
                    r = VYX;
                    break;
                default:
                    r = END;
                }
            }
        } else {
            switch (t) {
            case TYPE_STRING:
                r = type_of(&text) == TYPE_NONE ? TAKE : END;
                if (r == TAKE) text = *c;
                break;
            case TYPE_PAIR: case TYPE_POINT2D:
                r = type_of(&size) == TYPE_NONE ? TAKE : END;
                if (r == TAKE) size = *c;
                break;
            case TYPE_TUPLE:
                r = type_of(&color) == TYPE_NONE ? TAKE : VYX;
                if (r == TAKE) color = *c;
                break;
            case TYPE_INTEGER:
                r = type_of(&size) == TYPE_NONE ? TAKE : END;
                if (r == TAKE) {
                    pair::make_at(&size, int32_t(c->data2), pair::y(sz));
                    size_x = *c;
                }
                break;
            case TYPE_LOGIC: case TYPE_DATE: case TYPE_PERCENT: case TYPE_IMAGE: case TYPE_BLOCK:
            case TYPE_GET_WORD: case TYPE_CHAR: case TYPE_ISSUE: case TYPE_FILE: case TYPE_URL:
                r = VYX;
                break;
            default:
                r = END;
            }
        }
        if (r == VYX) return false;
        if (r == END) break;
    }

    Cell calc_fn = *calc;  // what follows allocates

    // The option record as the Vyx body leaves it: every field none but
    // those read.
    for (uint32_t i = 0, n = context::word_count(octx); i < n; i++) {
        replacing_value(context::value_at(octx, i));
        *context::value_at(octx, i) = NONE_CELL;
    }
    *const_cast<Cell*>(o_size.in(octx)) = size;
    *const_cast<Cell*>(o_size_x.in(octx)) = size_x;
    *const_cast<Cell*>(o_text.in(octx)) = text;
    *const_cast<Cell*>(o_color.in(octx)) = color;

    // The face's facets, in the record's order, through the face's handler.
    bool sized = type_of(&size) != TYPE_NONE;
    auto set_facet = [&](Field& f, const Cell* value) {
        f.in(fctx);
        Cell w{TYPE_WORD, fctx, uint32_t(f.symbol()), uint32_t(f.index)};
        context::set_in(&w, value, fctx, true);
        return !stack::thrown;
    };
    if (sized && !set_facet(size_f, &size)) return true;
    if (type_of(&text) != TYPE_NONE && !set_facet(text_f, &text)) return true;
    if (type_of(&color) != TYPE_NONE && !set_facet(color_f, &color)) return true;

    // The face sized to its content, unless a size was given alone.
    if (!sized || type_of(&size_x) == TYPE_INTEGER) {
        Cell now = *size_f.in(fctx);
        Cell current = type_of(&now) == TYPE_NONE ? Cell{} : now;
        if (type_of(&now) == TYPE_NONE) pair::make_at(&current, 0, 0);
        const Cell* ft = text_f.in(fctx);
        const Cell* fd = data_f.in(fctx);
        const Cell* ff = font_f.in(fctx);
        Cell content = current;
        const Cell* fty = type_f.in(fctx);
        if (measure_directly && type_of(ft) == TYPE_STRING && fty && type_of(fty) == TYPE_WORD &&
            !own_road_type(canon_of(fty)) && canon_of(fty) != rich_text_word) {
            Cell args[2] = {face, NONE_CELL};
            Cell* base = stack::push(&measure_fn);
            Cell name{TYPE_WORD, size_text.ctx, uint32_t(size_text.symbol()), uint32_t(size_text.index)};
            Cell* got = call::call_function(base, args, 2, &name);
            if (stack::thrown) return true;
            content = *got;
            stack::top = base;
        } else if (type_of(ft) == TYPE_STRING || is_series_type(type_of(fd)) || truth(ff)) {
            Cell* base = stack::push(&calc_fn);
            Cell name{TYPE_WORD, calc_size.ctx, uint32_t(calc_size.symbol()), uint32_t(calc_size.index)};
            Cell* got = call::call_function(base, &face, 1, &name);
            if (stack::thrown) return true;
            content = *got;
            stack::top = base;
        }
        // The library's calc-size over the backend's measure gives a
        // point (checked on the way in), the face's size is a pair or a
        // point (a handler that set it to anything else raises here).
        int ct = type_of(&content), nt = type_of(&current);
        if ((ct != TYPE_PAIR && ct != TYPE_POINT2D) || (nt != TYPE_PAIR && nt != TYPE_POINT2D))
            raise_error(err::script_invalid_arg, &content);
        Cell fresh = NONE_CELL;
        if (type_of(&size_x) == TYPE_INTEGER) {
            double y = std::max(coord(&current, 1), coord(&content, 1));
            pair::make_at(&fresh, int32_t(size_x.data2), int32_t(std::trunc(y)));
        } else {
            fresh = max_size(&current, &content);
        }
        const Cell* had = size_f.in(fctx);
        bool equal = false;
        if (!sizes_equal(&fresh, had, equal) || type_of(had) == TYPE_NONE || !equal) {
            if (!set_facet(size_f, &fresh)) return true;
        }
    }
    Cell result = spec;
    result.data1 = pos - 1;
    stack::store_result_only(&result);
    return true;
}

// A facet's value in a template block: the value after the first set-word
// of the name, none when there is none or it ends the block.
VYX_COMPILED_BODY(select_field_body, "layout>select-field", "view/vid.vyx",
                  "template [block!] name [word!]") {
    Cell* a = stack::arguments;
    if (type_of(a) != TYPE_BLOCK || type_of(a + 1) != TYPE_WORD) return false;
    const Cell* found = select_field(a, canon_of(a + 1));
    Cell result = found ? *found : NONE_CELL;
    stack::store_result_only(&result);
    return true;
}

// The larger of two sizes, per coordinate: a pair of two pairs, else a
// point; none stands for nothing yet.
VYX_COMPILED_BODY(max_size_body, "layout>max-size", "view/vid.vyx", "a b") {
    const Cell* a = stack::arguments;
    int ta = type_of(a), tb = type_of(a + 1);
    auto planar = [](int t) { return t == TYPE_PAIR || t == TYPE_POINT2D; };
    Cell result = NONE_CELL;
    if (ta == TYPE_NONE) {
        result = a[1];
    } else if (tb == TYPE_NONE) {
        result = a[0];
    } else {
        if (!planar(ta) || !planar(tb)) return false;
        for (int i = 0; i < 2; i++)
            for (const Cell* c : {a, a + 1}) {
                // A NaN or a negative zero: which one max answers is its own to say.
                double d = coord(c, i);
                if (std::isnan(d) || (d == 0 && std::signbit(d))) return false;
            }
        result = max_size(a, a + 1);
    }
    stack::store_result_only(&result);
    return true;
}

// A size or offset with one coordinate changed: a pair when it is a pair and
// the value an integer, else a point.
VYX_COMPILED_BODY(set_coord_body, "layout>set-coord", "view/vid.vyx", "xy axis [word!] value") {
    static const int32_t x_word = canonical("x");
    const Cell* a = stack::arguments;
    int txy = type_of(a), tv = type_of(a + 2);
    if ((txy != TYPE_PAIR && txy != TYPE_POINT2D) || (tv != TYPE_INTEGER && tv != TYPE_FLOAT)) return false;
    bool on_x = canon_of(a + 1) == x_word;
    Cell result = NONE_CELL;
    if (txy == TYPE_PAIR && tv == TYPE_INTEGER) {
        int32_t v = int32_t(a[2].data2);
        pair::make_at(&result, on_x ? v : pair::x(a), on_x ? pair::y(a) : v);
    } else {
        double v = tv == TYPE_INTEGER ? double(int32_t(a[2].data2)) : float_::get(a + 2);
        point2d::make_at(&result, float(on_x ? v : coord(a, 0)), float(on_x ? coord(a, 1) : v));
    }
    stack::store_result_only(&result);
    return true;
}

// A number as layout's arithmetic keeps it: an integer or a float.
struct Num {
    bool integer;
    int64_t i;
    double d;
    double value() const { return integer ? double(i) : d; }
};
inline Num coord_num(const Cell* c, int i) {
    if (type_of(c) == TYPE_PAIR) return {true, i ? pair::y(c) : pair::x(c), 0};
    return {false, 0, i ? point2d::y(c) : point2d::x(c)};
}
inline bool num_of(const Cell* c, Num& out) {
    if (type_of(c) == TYPE_INTEGER) out = {true, int32_t(c->data2), 0};
    else if (type_of(c) == TYPE_FLOAT) out = {false, 0, float_::get(c)};
    else return false;
    return out.integer || !std::isnan(out.d);
}
// a + b, false when an integer sum leaves the 32-bit range (the Vyx road's
// error to raise).
inline bool add_num(Num a, Num b, Num& out) {
    if (a.integer && b.integer) {
        int64_t s = a.i + b.i;
        if (s < INT32_MIN || s > INT32_MAX) return false;
        out = {true, s, 0};
    } else {
        out = {false, 0, a.value() + b.value()};
    }
    return true;
}
// set-coord: a pair when the value is a pair and the number an integer,
// else a point.
Cell with_coord(const Cell* xy, int axis, Num v) {
    Cell out = NONE_CELL;
    if (type_of(xy) == TYPE_PAIR && v.integer) {
        int32_t n = int32_t(v.i);
        pair::make_at(&out, axis ? pair::x(xy) : n, axis ? n : pair::y(xy));
    } else {
        point2d::make_at(&out, float(axis ? coord(xy, 0) : v.value()), float(axis ? v.value() : coord(xy, 1)));
    }
    return out;
}
inline bool planar_cell(const Cell* c) {
    if (!c || (type_of(c) != TYPE_PAIR && type_of(c) != TYPE_POINT2D)) return false;
    return !std::isnan(coord(c, 0)) && !std::isnan(coord(c, 1));
}

// The value after the first word of the name in a block (select's match:
// any kind of word, any letter case); none past its end or when absent.
const Cell* select_word(const Cell* block, int32_t name) {
    const Cell* c = node_buffer(block->data2)->read_cells() + block->data1;
    uint32_t n = blk::length(block);
    for (uint32_t i = 0; i < n; i++)
        if (is_any_word(type_of(c + i)) && canon_of(c + i) == name) return i + 1 < n ? c + i + 1 : &NONE_CELL;
    return &NONE_CELL;
}

// The alignment of a line that moves nothing: every face is placed with
// `at`, or its offset on the cross axis comes out 0 (top and left, or a face
// as large as the line) and its type has no margins. Anything else is the
// Vyx body's.
VYX_COMPILED_BODY(align_faces_body, "system/view/VID/align-faces", "view/vid.vyx",
                  "pane [block!] dir [word!] align [word!] max-sz [number!]") {
    static Home metrics_home("metrics?"), system_home("system");
    static Field metrics_fn("metrics?"), system("system"), view("view"), metrics("metrics"), margins("margins");
    static Field options_f("options"), size_f("size"), type_f("type");
    static const int32_t across = canonical("across"), top = canonical("top"), left = canonical("left"),
                         at_offset = canonical("at-offset");
    const Cell* a = stack::arguments;
    if (type_of(a) != TYPE_BLOCK || blk::length(a) == 0) return false;
    Node m_home = metrics_home.of(fn);
    const Cell* mf = m_home ? metrics_fn.in(m_home) : nullptr;
    if (!mf || type_of(mf) != TYPE_FUNCTION || !trace::is_library(calc_body(mf))) return false;
    Node sys_ctx = system_home.of(mf);
    const Cell* margin_map = sys_ctx ? margins.of(metrics.of(view.of(system.in(sys_ctx)))) : nullptr;
    if (!margin_map || type_of(margin_map) != TYPE_MAP) return false;
    bool zero_offset = canon_of(a + 2) == top || canon_of(a + 2) == left;
    bool on_y = canon_of(a + 1) == across;
    const Cell* max_sz = a + 3;
    double line = type_of(max_sz) == TYPE_INTEGER ? double(int32_t(max_sz->data2))
                  : type_of(max_sz) == TYPE_FLOAT ? float_::get(max_sz)
                                                   : std::nan("");
    Cell pane = a[0];
    const Cell* items = node_buffer(pane.data2)->read_cells() + pane.data1;
    for (uint32_t i = 0, n = blk::length(&pane); i < n; i++) {
        const Cell* f = items + i;
        if (type_of(f) != TYPE_OBJECT) return false;
        Node c = f->data1;
        const Cell* opts = options_f.in(c);
        if (!opts) return false;
        bool has_options = type_of(opts) == TYPE_BLOCK;
        if (has_options && truth(select_word(opts, at_offset))) continue;
        if (!zero_offset) {
            const Cell* sz = size_f.in(c);
            if (!sz || (type_of(sz) != TYPE_PAIR && type_of(sz) != TYPE_POINT2D)) return false;
            if (!(coord(sz, on_y ? 1 : 0) == line)) return false;
        }
        const Cell* ty = type_f.in(c);
        if (!ty) return false;
        const Cell* entry = map::select_value(margin_map, ty, false, false);
        // A margin entry (or one per class) is the Vyx body's to apply.
        if (entry && type_of(entry) == TYPE_BLOCK) return false;
    }
    stack::store_result_only(&NONE_CELL);
    return true;
}

// A face placed at the cursor of a line: the same arithmetic on pairs,
// points, integers and floats, the cursor and the line's size set into the
// caller's words, the offset set through the face's handler. A value of
// another type, a NaN, a sum out of the integer range or a tie of an integer
// and a float in max is the Vyx body's.
VYX_COMPILED_BODY(place_at_body, "layout>place-at", "view/vid.vyx",
                  "face [object!] direction [word!] spc org cursor-word [word!] max-word [word!]") {
    static Field size_f("size"), offset_f("offset");
    static const int32_t across = canonical("across");
    const Cell* a = stack::arguments;
    if (type_of(a) != TYPE_OBJECT || type_of(a + 1) != TYPE_WORD) return false;
    Cell face = a[0], cursor_word = a[4], max_word = a[5];
    const Cell* spc = a + 2;
    const Cell* org = a + 3;
    if (!planar_cell(spc) || !planar_cell(org)) return false;
    if (type_of(&cursor_word) != TYPE_WORD || type_of(&max_word) != TYPE_WORD) return false;
    const Cell* cw = peek(&cursor_word);
    const Cell* mw = peek(&max_word);
    if (!planar_cell(cw)) return false;
    Num max_sz;
    if (!mw || !num_of(mw, max_sz)) return false;
    Node fctx = face.data1;
    if (!context::is_object_context(fctx) || !offset_f.in(fctx)) return false;
    const Cell* sz = size_f.in(fctx);
    if (!planar_cell(sz)) return false;
    Cell size = *sz, cursor = *cw;
    int axis = canon_of(a + 1) == across ? 0 : 1, cross = 1 - axis;
    if (max_sz.value() > 0 && coord(&cursor, axis) != coord(org, axis)) {
        Num moved;
        if (!add_num(coord_num(&cursor, axis), coord_num(spc, axis), moved)) return false;
        cursor = with_coord(&cursor, axis, moved);
    }
    Num across_sz = coord_num(&size, cross);
    if (max_sz.value() == across_sz.value() && max_sz.integer != across_sz.integer) return false;
    if (across_sz.value() > max_sz.value()) max_sz = across_sz;
    if (type_of(&size) == TYPE_POINT2D && type_of(&cursor) == TYPE_PAIR)
        point2d::make_at(&cursor, float(pair::x(&cursor)), float(pair::y(&cursor)));
    Num next;
    if (!add_num(coord_num(&cursor, axis), coord_num(&size, axis), next)) return false;
    Cell after = with_coord(&cursor, axis, next);

    Cell max_cell = NONE_CELL;
    if (max_sz.integer) integer::make_at(&max_cell, int32_t(max_sz.i));
    else float_::make_at(&max_cell, max_sz.d);
    context::set(&max_word, &max_cell);
    context::set(&cursor_word, &cursor);
    offset_f.in(fctx);
    Cell w{TYPE_WORD, fctx, uint32_t(offset_f.symbol()), uint32_t(offset_f.index)};
    context::set_in(&w, &cursor, fctx, true);
    if (stack::thrown) return true;
    context::set(&cursor_word, &after);
    stack::store_result_only(&after);
    return true;
}

// A placed face added to its container's pane when its type has no colour
// nor fixed height to take, no time actor is to run, and its offset, size
// and the pane's size are pairs: the append (which the pane's owner is told
// of) and the pane's size grown. The rest is the Vyx body's.
VYX_COMPILED_BODY(add_face_body, "layout>add-face", "view/vid.vyx",
                  "face [object!] container [object!] list [block!] size-word [word!] now?") {
    static Home system_home("system");
    static Field system("system"), view("view"), metrics("metrics"), colors("colors"), fixed("fixed-heights");
    static Field color_f("color"), type_f("type"), offset_f("offset"), size_f("size");
    static const int32_t tab_panel = canonical("tab-panel"), text_word = canonical("text");
    static const Cell append_word = word::load("append");
    static constexpr int no_refinements[4] = {-1, -1, -1, -1};
    const Cell* a = stack::arguments;
    if (type_of(a) != TYPE_OBJECT || type_of(a + 1) != TYPE_OBJECT || type_of(a + 2) != TYPE_BLOCK) return false;
    if (type_of(a + 3) != TYPE_WORD || truth(a + 4)) return false;
    Cell face = a[0], list = a[2], size_word = a[3];
    Node sys_ctx = system_home.of(fn);
    const Cell* m = sys_ctx ? metrics.of(view.of(system.in(sys_ctx))) : nullptr;
    const Cell* color_map = colors.of(m);
    const Cell* fixed_map = fixed.of(m);
    if (!color_map || !fixed_map || type_of(color_map) != TYPE_MAP || type_of(fixed_map) != TYPE_MAP) return false;
    Node fctx = face.data1;
    if (!context::is_object_context(fctx) || !context::is_object_context(a[1].data1)) return false;
    const Cell* ct = type_f.in(a[1].data1);
    if (!ct) return false;
    bool container_tabs = is_word_named(ct, tab_panel);
    const Cell* fc = color_f.in(fctx);
    const Cell* ft = type_f.in(fctx);
    if (!fc || !ft) return false;
    if (type_of(fc) == TYPE_NONE && !container_tabs && !is_word_named(ft, text_word) && map_select(color_map, ft))
        return false;
    if (map_select(fixed_map, ft)) return false;
    const Cell* off = offset_f.in(fctx);
    const Cell* sz = size_f.in(fctx);
    const Cell* pane_size = peek(&size_word);
    // offset + size: of two pairs a pair, of a point and a pair or point a
    // point (the sums kept as floats); a pair and a point is the Vyx body's.
    if (!planar_cell(off) || !planar_cell(sz) || !planar_cell(pane_size)) return false;
    Cell extent{TYPE_NONE, 0, 0, 0};
    if (type_of(off) == TYPE_PAIR) {
        if (type_of(sz) != TYPE_PAIR) return false;
        int64_t x = int64_t(pair::x(off)) + pair::x(sz), y = int64_t(pair::y(off)) + pair::y(sz);
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
        pair::make_at(&extent, int32_t(x), int32_t(y));
    } else {
        float x = float(coord(off, 0) + double(float(coord(sz, 0))));
        float y = float(coord(off, 1) + double(float(coord(sz, 1))));
        point2d::make_at(&extent, x, y);
    }
    // max-size's ties of a NaN or a negative zero are its own.
    for (const Cell* c : {pane_size, (const Cell*)&extent})
        for (int i = 0; i < 2; i++) {
            double d = coord(c, i);
            if (std::isnan(d) || (d == 0 && std::signbit(d))) return false;
        }
    Cell grown = max_size(pane_size, &extent);

    Cell args[2] = {list, face};
    Cell* base = stack::top;
    if (!compiled::call_action(append_word, A_APPEND, args, 2, no_refinements)) return true;
    stack::top = base;
    context::set(&size_word, &grown);
    stack::store_result_only(&NONE_CELL);
    return true;
}

// A face with no options of its own takes the composed block: a copy of
// the body's block with its parens' values in place (the style and alignment
// as given, no at offset, no links).
VYX_COMPILED_BODY(set_face_options_body, "layout>set-face-options", "view/vid.vyx",
                  "face [object!] style align adder") {
    static Field options_f("options");
    static const int32_t style_word = canonical("style");
    const Cell* a = stack::arguments;
    if (type_of(a) != TYPE_OBJECT || !context::is_object_context(a->data1)) return false;
    Node fctx = a->data1;
    const Cell* opts = options_f.in(fctx);
    if (!opts || type_of(opts) != TYPE_NONE) return false;
    // The block compose/only copies: five set-words, each followed by a
    // paren on the same line.
    const Cell body = node_buffer(fn->data3)->read_cells()[function::MORE_BODY];
    if (type_of(&body) != TYPE_BLOCK) return false;
    Cell shape[10];
    bool found = false;
    const Cell* c = node_buffer(body.data2)->read_cells() + body.data1;
    for (uint32_t i = 0, n = blk::length(&body); i < n && !found; i++) {
        if (type_of(c + i) != TYPE_BLOCK || blk::length(c + i) != 10) continue;
        const Cell* b = node_buffer(c[i].data2)->read_cells() + c[i].data1;
        if (type_of(b) != TYPE_SET_WORD || canon_of(b) != style_word) continue;
        found = true;
        for (int k = 0; k < 10; k++) {
            shape[k] = b[k];
            if (type_of(b + k) != (k % 2 ? TYPE_PAREN : TYPE_SET_WORD)) return false;
            if (k % 2 && (b[k].header & FLAG_NEW_LINE)) return false;
        }
    }
    if (!found) return false;
    Cell style = a[1], align = a[2];
    shape[1] = style;
    shape[3] = align;
    shape[5] = shape[7] = shape[9] = NONE_CELL;
    Cell* made = stack::push_slot();
    blk::make_at(made, 10);
    for (const Cell& cell : shape) blk::append(made, &cell);
    Cell value = *made;
    options_f.in(fctx);
    Cell w{TYPE_WORD, fctx, uint32_t(options_f.symbol()), uint32_t(options_f.index)};
    context::set_in(&w, &value, fctx, true);
    if (stack::thrown) return true;
    stack::top = made;
    stack::store_result_only(&value);
    return true;
}

// ---- the layout rules

namespace {

// A face of a tree the rules walk: an object with the fields they read, its
// type a word.
struct RuleFields {
    Field pane{"pane"}, color{"color"}, parent{"parent"}, type{"type"}, text{"text"};
    bool face(const Cell* f) {
        if (!f || type_of(f) != TYPE_OBJECT) return false;
        Node c = f->data1;
        const Cell* t = type.in(c);
        return pane.in(c) && color.in(c) && parent.in(c) && text.in(c) && t && type_of(t) == TYPE_WORD;
    }
};
RuleFields rf;

inline int32_t type_word(const Cell* f) { return canon_of(rf.type.in(f->data1)); }

// Walks a tree as the rules do, depth first, each pane right after its face,
// before anything changes: every face must be a face of RuleFields whose
// parent, when an object, is one too, and `check` must accept each. The
// faces met are counted.
template <typename Check>
bool walk_plain(const Cell* root, Check check, uint32_t& count, uint32_t depth = 0) {
    const Cell* pn = rf.pane.in(root->data1);
    if (!pn || depth > 1000) return false;
    if (type_of(pn) != TYPE_BLOCK) return depth > 0 || type_of(pn) == TYPE_NONE;
    Cell pane = *pn;
    const Cell* items = node_buffer(pane.data2)->read_cells() + pane.data1;
    Node parent_seen = 0;  // the faces of a pane mostly share their parent: checked once
    for (uint32_t i = 0, n = blk::length(&pane); i < n; i++) {
        const Cell* f = items + i;
        if (!rf.face(f)) return false;
        const Cell* p = rf.parent.in(f->data1);
        if (type_of(p) == TYPE_OBJECT && p->data1 != parent_seen) {
            if (!rf.face(p)) return false;
            parent_seen = p->data1;
        }
        if (!check(f)) return false;
        count++;
        if (!walk_plain(f, check, count, depth + 1)) return false;
    }
    return true;
}

// What a rule's body answers when it changed nothing: the last face's test
// (none), or unset for a tree with no faces.
inline bool answer_unchanged(uint32_t count) {
    stack::store_result_only(count ? &NONE_CELL : &UNSET_CELL);
    return true;
}

// Whether a relation stands: a change handler would then run reactions,
// which may change the tree under the walk.
bool relations_stand(const Cell* fn) {
    static Home system_home("system");
    static Field system("system"), reactivity("reactivity"), relations("relations");
    Node sys_ctx = system_home.of(fn);
    const Cell* rels = sys_ctx ? relations.of(reactivity.of(system.in(sys_ctx))) : nullptr;
    return !rels || type_of(rels) != TYPE_BLOCK || !series::is_rs_tail(rels);
}

// The types the rules test for, by their canonical symbols.
struct Types {
    int32_t window = canonical("window"), panel = canonical("panel"), group_box = canonical("group-box"),
            tab_panel = canonical("tab-panel"), text = canonical("text"), slider = canonical("slider"),
            radio = canonical("radio"), check = canonical("check"), button = canonical("button");
};
const Types& types() {
    static const Types t;
    return t;
}
inline bool among(int32_t type, std::initializer_list<int32_t> names) {
    for (int32_t n : names)
        if (n == type) return true;
    return false;
}

}  // namespace

// Colours a face with none in a window, panel, group box or tab panel with
// its parent's colour.
VYX_COMPILED_BODY(color_backgrounds_body, "system/view/VID/GUI-rules/processors/color-backgrounds", "view/vid.vyx",
                  "root [object!]") {
    const Types& t = types();
    Cell root = stack::arguments[0];
    uint32_t count = 0;
    if (type_of(&root) != TYPE_OBJECT || !rf.pane.in(root.data1)) return false;
    if (relations_stand(fn) || !walk_plain(&root, [](const Cell*) { return true; }, count)) return false;
    if (!count) return answer_unchanged(0);
    // The walk, with the faces still to see on the value stack (a face's
    // pane goes on top of the rest, its first face last in).
    Cell* base = stack::top;
    auto push_pane = [](const Cell* f) {
        const Cell* pn = rf.pane.in(f->data1);
        if (type_of(pn) != TYPE_BLOCK) return;
        Cell pane = *pn;
        for (uint32_t i = blk::length(&pane); i-- > 0;) {
            Cell item = node_buffer(pane.data2)->read_cells()[pane.data1 + i];
            stack::push(&item);
        }
    };
    push_pane(&root);
    Cell last = NONE_CELL;
    while (stack::top > base) {
        Cell f = *--stack::top;
        push_pane(&f);
        Cell* held = stack::push(&f);
        last = NONE_CELL;
        if (!rf.face(&f)) raise_error(err::script_invalid_arg, &f);
        const Cell* p = rf.parent.in(f.data1);
        if (type_of(rf.color.in(f.data1)) == TYPE_NONE && type_of(p) == TYPE_OBJECT && rf.face(p) &&
            among(type_word(p), {t.window, t.panel, t.group_box, t.tab_panel}) &&
            among(type_word(&f), {t.text, t.slider, t.radio, t.check, t.group_box, t.tab_panel, t.panel})) {
            Cell color = *rf.color.in(p->data1);
            rf.color.in(f.data1);
            Cell w{TYPE_WORD, f.data1, uint32_t(rf.color.symbol()), uint32_t(rf.color.index)};
            context::set_in(&w, &color, f.data1, true);
            if (stack::thrown) return true;
            last = color;
        }
        stack::top = held;
    }
    stack::store_result_only(&last);
    return true;
}

// Colours the faces of a tab panel's pages: with no tab panel in the tree,
// there is nothing to colour.
VYX_COMPILED_BODY(color_tabpanel_body, "system/view/VID/GUI-rules/processors/color-tabpanel-children",
                  "view/vid.vyx", "root [object!]") {
    Cell root = stack::arguments[0];
    uint32_t count = 0;
    if (type_of(&root) != TYPE_OBJECT || !rf.pane.in(root.data1)) return false;
    auto no_tab_panel = [](const Cell* f) { return type_word(f) != types().tab_panel; };
    if (!walk_plain(&root, no_tab_panel, count)) return false;
    return answer_unchanged(count);
}

// Puts Cancel buttons last: with no button whose text is a cancel caption,
// nothing moves.
VYX_COMPILED_BODY(ok_cancel_body, "system/view/VID/GUI-rules/processors/OK-Cancel", "view/vid.vyx",
                  "root [object!]") {
    static Home captions_home("cancel-captions");
    static Field captions_f("cancel-captions");
    Cell root = stack::arguments[0];
    if (type_of(&root) != TYPE_OBJECT || !rf.pane.in(root.data1)) return false;
    Node home = captions_home.of(fn);
    const Cell* captions = home ? captions_f.in(home) : nullptr;
    if (!captions || type_of(captions) != TYPE_BLOCK) return false;
    Cell list = *captions;
    auto no_cancel = [&](const Cell* f) {
        const Cell* text = rf.text.in(f->data1);
        if (type_word(f) != types().button || type_of(text) != TYPE_STRING) return true;
        const Cell* c = node_buffer(list.data2)->read_cells() + list.data1;
        for (uint32_t i = 0, n = blk::length(&list); i < n; i++)
            if (type_of(c + i) == TYPE_STRING && string::equal_values(c + i, text, COMP_EQUAL)) return false;
        return true;
    };
    uint32_t count = 0;
    if (!walk_plain(&root, no_cancel, count)) return false;
    return answer_unchanged(count);
}

}  // namespace vyx::view_vid
