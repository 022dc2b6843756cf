// The native view operations: the routines behind `system/view/platform`.
// They realise faces as widgets, push facet changes to them, destroy them,
// run face timers, turn images into cells and start the backend.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datatypes/float.h"
#include "datatypes/handle.h"
#include "datatypes/image.h"
#include "datatypes/ownership.h"
#include "datatypes/pair.h"
#include "datatypes/point2d.h"
#include "datatypes/routine_table.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"
#include "datatypes/system_object.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/protect.h"
#include "io/image_codecs.h"
#include "io/image_store.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/raise.h"
#include "runtime/stack.h"
#include "terminal/backend.h"
#include "terminal/classes.h"
#include "terminal/draw.h"
#include "terminal/input_modes.h"
#include "terminal/modes.h"
#include "terminal/text.h"
#include "terminal/widgets.h"

namespace vyx::gui {

// The colour mode of image cells: 4 true colour, 2 the 256-colour palette.
int32_t color_mode = 4;

namespace {

constexpr Cell NONE{TYPE_NONE, 0, 0, 0};

int32_t sym(const char* name) { return symbol::resolve(symbol::make(name)); }

struct OpWords {
    int32_t rate = 0, selected = 0, text_list = 0, drop_list = 0, drop_down = 0, screen = 0;
    int32_t remove = 0, take = 0, clear = 0, move = 0;
} ow;

// Widgets of faces shown with no parent widget that are no windows: no
// window tree reaches them, so the backend's roots keep their faces.
std::vector<Widget*> loose;
bool roots_registered = false;

bool truthy_true(const Cell* v) { return v && type_of(v) == TYPE_LOGIC && v->data1 != 0; }

bool same_object(const Cell* a, const Cell* b) {
    return type_of(a) == TYPE_OBJECT && type_of(b) == TYPE_OBJECT && a->data1 == b->data1;
}

Widget* widget_of_handle(const Cell* h) { return type_of(h) == TYPE_HANDLE ? widget_by_id(h->data2) : nullptr; }

[[noreturn]] void invalid_type(const Cell* value) {
    Cell dt{TYPE_DATATYPE, uint32_t(type_of(value)), 0, 0};
    raise_error(err::script_invalid_type, &dt);
}

// The timer period of a rate, in ms: -1 for none; raises for a bad rate.
// A rate above 1000 a second has a period of 0: it fires every round.
int32_t rate_period(const Cell* rate) {
    if (!rate || type_of(rate) == TYPE_NONE) return -1;
    if (type_of(rate) == TYPE_INTEGER && int32_t(rate->data2) > 0) return 1000 / int32_t(rate->data2);
    if (type_of(rate) == TYPE_TIME && cell_float(rate) > 0) {
        double ms = 1000.0 * cell_float(rate);
        return ms >= 2147483647.0 ? 2147483647 : int32_t(ms);
    }
    raise_error(err::script_invalid_facet_type, rate);
}

void update_rate(Widget* w, const Cell* rate) {
    int32_t period = rate_period(rate);
    Live* b = live();
    if (!b) return;
    b->timers.remove_timer(w);
    if (period >= 0) b->timers.add_timer(w, period);
}

void set_bit(Widget* w, uint32_t bit, bool on) {
    if (on)
        w->flags |= bit;
    else
        w->flags &= ~bit;
}

bool read_xy(const Cell* v, float& x, float& y) {
    if (!v) return false;
    if (type_of(v) == TYPE_PAIR) {
        x = float(pair::x(v));
        y = float(pair::y(v));
        return true;
    }
    if (type_of(v) == TYPE_POINT2D) {
        x = point2d::x(v);
        y = point2d::y(v);
        return true;
    }
    return false;
}

void update_widget_offset(Widget* w, const Cell* offset) {
    float x, y;
    if (!read_xy(offset, x, y)) return;
    float dx = x - w->left, dy = y - w->top;
    w->left += dx;
    w->right += dx;
    w->top += dy;
    w->bottom += dy;
}

void update_widget_size(Widget* w, const Cell* size) {
    float x, y;
    if (!read_xy(size, x, y)) return;
    w->right = w->left + x;
    w->bottom = w->top + y;
    if (is_window(w)) resize_window_buffer(w);
}

// Each cell stands for two pixels, the upper one its background and the
// lower one its foreground (a lower half block); an upper pixel with no
// opacity leaves a blank cell.
void image_to_cells(Widget* w, const Cell* img) {
    free_cell_array(w->image_cells);
    w->image_cells = nullptr;
    CellSize size = widget_size(w);
    if (!img || type_of(img) != TYPE_IMAGE || size.x < 1 || size.y < 1) return;
    uint32_t iw = image::width(img), ih = image::height(img);
    if (iw == 0 || ih == 0 || img->data2 == 0) return;
    uint32_t cw = uint32_t(size.x), ch = uint32_t(size.y);
    const uint8_t* pixels = imaging::lock_pixels(img->data2);
    std::vector<uint8_t> scaled(size_t(cw) * ch * 2 * 4);
    imaging::scale(pixels, iw, ih, scaled.data(), cw, ch * 2);
    CellArray* cells = make_cell_array(cw * ch);
    ScreenCell* out = cell_array_cells(cells);
    auto color = [](const uint8_t* p) {
        uint32_t r = p[2], g = p[1], b = p[0];
        if (color_mode == 4) return (uint32_t(COLOR_TRUE) << 24) | (r << 16) | (g << 8) | b;
        return rgb_to_palette(r | (g << 8) | (b << 16));
    };
    for (uint32_t y = 0; y < ch; y++) {
        for (uint32_t x = 0; x < cw; x++) {
            const uint8_t* up = &scaled[(size_t(2 * y) * cw + x) * 4];
            const uint8_t* down = &scaled[(size_t(2 * y + 1) * cw + x) * 4];
            ScreenCell& c = out[y * cw + x];
            if (up[3] == 0) {
                c = ScreenCell{' ', 0, 0, 0};
            } else {
                c = ScreenCell{0x2584, color(up), color(down), 0};
            }
        }
    }
    w->image_cells = cells;
}

// Removes the face from the `parent` block of its font or para; a font left
// with no face forgets its backend state.
void unlink_face(const Cell* face, int32_t facet_symbol, bool is_font) {
    Cell* sub = facet(face, facet_symbol);
    if (!sub || type_of(sub) != TYPE_OBJECT) return;
    Cell* parent = object_field(sub, words.parent);
    if (!parent || type_of(parent) != TYPE_BLOCK) return;
    uint32_t n = blk::size(parent->data2);
    Cell* cells = blk::at(parent->data2, 0);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (same_object(&cells[i], face)) continue;
        cells[kept++] = cells[i];
    }
    blk::set_length(parent, kept);
    if (is_font && kept == 0) release_font_state(sub);
}

void set_state_none(Widget* w) {
    Cell* state = facet(&w->face, words.state);
    if (!state || type_of(state) != TYPE_BLOCK || blk::length(state) == 0) return;
    const Cell* h = blk::head(state);
    if (type_of(h) == TYPE_HANDLE && h->data2 == w->id) *state = NONE;
}

// A window a blocking event loop waits on: the fourth value of its state.
bool waited_on(const Cell* face) {
    Cell* state = facet(face, words.state);
    if (!state || type_of(state) != TYPE_BLOCK || blk::length(state) < 4) return false;
    return truthy_true(blk::head(state) + 3);
}

void forget_loose(Widget* w) {
    for (auto& l : loose)
        if (l == w) {
            l = loose.back();
            loose.pop_back();
            return;
        }
}

// The face tree of a widget: timers stopped, fonts and paras unlinked,
// children first, the face's state none, the widget freed (or, during
// delivery, at the end of the round).
void destroy_face_tree(Widget* w) {
    if (Live* b = live()) b->timers.remove_all(w);
    if (type_of(&w->face) == TYPE_OBJECT) {
        unlink_face(&w->face, words.font, true);
        unlink_face(&w->face, words.para, false);
    }
    std::vector<Widget*> children;
    for_each_child(w, [&](Widget* c) { children.push_back(c); });
    for (Widget* c : children) destroy_face_tree(c);
    set_state_none(w);
    forget_loose(w);
    release_widget(w);
}

Widget* make_view(const Cell* face_in, Widget* parent) {
    collector::Rooted<1> face;
    face[0] = *face_in;
    int32_t period = rate_period(facet(&face[0], ow.rate));
    uint32_t bits = 0;
    uint32_t f = get_flags(facet(&face[0], words.flags));
    if (f & face_flag::ALL_OVER) bits |= wflag::ALL_OVER;
    if (f & face_flag::PASSWORD) bits |= wflag::PASSWORD;
    if (f & face_flag::FOCUSABLE) bits |= wflag::FOCUSABLE;
    if (f & face_flag::FULLSCREEN) bits |= wflag::FULLSCREEN;
    float left = 0, top = 0, width = 0, height = 0;
    if (Cell* offset = facet(&face[0], words.offset); offset && type_of(offset) == TYPE_PAIR) pair_to_point2d(offset);
    if (Cell* offset = facet(&face[0], words.offset)) read_xy(offset, left, top);
    if (Cell* size = facet(&face[0], words.size)) {
        if (type_of(size) == TYPE_PAIR) bits |= wflag::PAIR_SIZE;
        read_xy(size, width, height);
    }
    if (!truthy_true(facet(&face[0], words.visible))) bits |= wflag::HIDDEN;
    if (!truthy_true(facet(&face[0], words.enabled))) bits |= wflag::DISABLED;
    Cell* type = facet(&face[0], words.type);
    bool window = type && is_word(type, words.window);
    if (window) {
        if (Cell* offset = facet(&face[0], words.offset)) point2d::make_at(offset, 0, 0);
        left = top = 0;
    }
    Widget* w = make_widget(parent);
    w->flags = bits;
    w->left = left;
    w->top = top;
    w->right = left + width;
    w->bottom = top + height;
    w->face = face[0];
    type = facet(&face[0], words.type);
    if (type && is_any_word(type_of(type))) w->type = symbol::resolve(word::symbol_of(type));
    if (w->type == words.rich_text) make_rich_text_widget(w);
    if (window) {
        make_window(w);
        register_extent(w);
    } else {
        make_class_widget(w);
    }
    if (parent) {
        register_extent(w);
        register_caret(w);
        // The first focus goes to the face its window names as `selected`
        // (the layout's `focus`); without one, to the first focusable face.
        WindowRecord* r = window_of(w);
        Cell* chosen = r && r->window ? facet(&r->window->face, ow.selected) : nullptr;
        if (!chosen || type_of(chosen) != TYPE_OBJECT)
            initial_focus(w);
        else if (same_object(chosen, &face[0]) && can_take_focus(w) && r->focused != w)
            choose_focus(w, r);
        if (Cell* img = facet(&face[0], words.image); img && type_of(img) == TYPE_IMAGE) image_to_cells(w, img);
    } else if (!window) {
        loose.push_back(w);
    }
    if (period >= 0)
        if (Live* b = live()) b->timers.add_timer(w, period);
    mark_dirty(w);
    return w;
}

void push_changes(const Cell* face_in) {
    collector::Rooted<1> face;
    face[0] = *face_in;
    Cell* state = facet(&face[0], words.state);
    if (!state || type_of(state) != TYPE_BLOCK || blk::length(state) < 2) return;
    Widget* w = widget_of_handle(blk::head(state));
    if (!w) return;
    Cell* bits_cell = blk::head(state) + 1;
    uint32_t bits = type_of(bits_cell) == TYPE_INTEGER ? bits_cell->data2 : 0;
    if (bits & 0x10000) update_rate(w, facet(&face[0], ow.rate));
    if (bits & 0x2) update_widget_offset(w, facet(&face[0], words.offset));
    if (bits & 0x4) update_widget_size(w, facet(&face[0], words.size));
    if (bits & 0x400) {
        const Cell* sel = facet(&face[0], ow.selected);
        if (is_window(w) && sel) {
            if (type_of(sel) == TYPE_OBJECT) {
                // A hidden or disabled face takes no keys: it gets no focus.
                if (Widget* f = face_handle(sel); f && reachable(f)) set_focus_widget(f, window_of(w));
            } else if (type_of(sel) == TYPE_NONE) {
                set_focus_widget(w, window_of(w));
            }
        }
    }
    if (bits & 0x100) set_bit(w, wflag::DISABLED, !truthy_true(facet(&face[0], words.enabled)));
    if (bits & 0x200) set_bit(w, wflag::HIDDEN, !truthy_true(facet(&face[0], words.visible)));
    if (bits & 0x300) focus_to_window_if_unreachable();
    if (bits & 0x800) {
        uint32_t f = get_flags(facet(&face[0], words.flags));
        set_bit(w, wflag::ALL_OVER, f & face_flag::ALL_OVER);
        set_bit(w, wflag::PASSWORD, f & face_flag::PASSWORD);
    }
    if (bits & 0x10) image_to_cells(w, facet(&face[0], words.image));
    // The class's update may set facets: they are not shown again meanwhile.
    uint32_t id = w->id;
    {
        AutoSyncScope off(0);
        int outer = outer_auto_sync;
        outer_auto_sync = off.was_on() ? 1 : 0;
        w->update(w);
        outer_auto_sync = outer;
    }
    if ((w = widget_by_id(id))) mark_dirty(w);
    state = facet(&face[0], words.state);
    if (state && type_of(state) == TYPE_BLOCK && blk::length(state) >= 2) blk::head(state)[1] = Cell{TYPE_INTEGER, 0, 0, 0};
}

bool is_type(const Cell* face, int32_t symbol) { return is_word(facet(face, words.type), symbol); }

void mark_roots() {
    for (Widget* w : loose) {
        collector::mark_cell(&w->face);
        collector::mark_cell(&w->display);
    }
}

// Calls a function of the library's TUI-helpers object; false when there
// is none.
bool call_helper(const char* name, const Cell* args, uint32_t count, Cell* out) {
    const Cell* fn = system_object::library_value("TUI-helpers", {name});
    if (!fn || type_of(fn) != TYPE_FUNCTION) return false;
    Cell f = *fn;
    Cell* saved = stack::arguments;
    Cell* r = call::call_function(&f, args, count);
    // A throw going on past the caller has cut the stacks already.
    if (stack::thrown) return true;
    *out = *r;
    stack::arguments = saved;
    return true;
}

void set_platform_field(const char* name, const Cell& value) {
    if (Cell* f = const_cast<Cell*>(system_object::field({"view", "platform", name}))) *f = value;
}

// The first screen face takes the terminal's new size.
void resize_first_screen(int columns, int rows) {
    const Cell* screens = system_object::field({"view", "screens"});
    if (!screens || type_of(screens) != TYPE_BLOCK || blk::length(screens) == 0) return;
    Cell screen = *blk::head(const_cast<Cell*>(screens));
    if (Cell* size = facet(&screen, words.size)) pair::make_at(size, columns, rows);
}

Cell* arg(int i) { return stack::arguments + i; }
void give(const Cell& c) { stack::store_result_only(&c); }
void give_none() { give(NONE); }

}  // namespace

void query_color_support() {
    Cell out = NONE;
    if (call_helper("check-color-support", nullptr, 0, &out) && type_of(&out) == TYPE_INTEGER)
        color_mode = int32_t(out.data2);
}

void start_gui() {
    uint8_t version[3] = {10, 10, 10};
    Cell v{};  // make_at keeps the flags it finds above the type
    tuple::make_at(&v, version, 3);
    set_platform_field("version", v);
    set_platform_field("build", Cell{TYPE_INTEGER, 0, 1000, 0});
    set_platform_field("product", Cell{TYPE_INTEGER, 0, 0, 0});
    query_color_support();
    ow = OpWords{sym("rate"),  sym("selected"), sym("text-list"), sym("drop-list"), sym("drop-down"),
                 sym("screen"), sym("remove"),  sym("take"),      sym("clear"),     sym("move")};
    init_windows();
    if (!live()) {
        start_backend();
        destroy_widget_tree = destroy_face_tree;
    }
    screen_resized = resize_first_screen;
    if (!roots_registered) roots_registered = collector::add_gc_root_callback(mark_roots);
}

// ---------------------------------------------------------------- routines

VYX_ROUTINE(gui_init, "gui/init", R"~("starts the terminal backend")~") {
    start_gui();
    give_none();
}

VYX_ROUTINE(gui_null_handle, "gui/make-null-handle", R"~("a null handle" return: [handle!])~") {
    Cell h;
    handle::make_at(&h, 0, handle::CLASS_NULL);
    give(h);
}

VYX_ROUTINE(gui_fetch_screens, "gui/fetch-all-screens", R"~("the backend's screens: none on a terminal")~") {
    give_none();
}

VYX_ROUTINE(gui_screen_size, "gui/get-screen-size", R"~("the terminal's size in cells" id [integer!] return: [pair!])~") {
    console_size();
    Cell p{};  // make_at keeps the flags it finds above the type
    pair::make_at(&p, terminal.columns, terminal.rows);
    give(p);
}

VYX_ROUTINE(gui_text_size, "gui/get-text-size",
            R"~("the columns of the widest line and the lines of a text" face [object!] value [any-type!])~") {
    const Cell* text = arg(1);
    if (type_of(text) == TYPE_NONE) {
        text = facet(arg(0), words.text);
    } else if (type_of(text) != TYPE_STRING) {
        invalid_type(text);
    }
    if (!text || type_of(text) != TYPE_STRING) return give_none();
    int32_t lines = 0;
    int32_t width = measure_text(text, 0x7FFFFFFF, nullptr, &lines);
    Cell p{};  // make_at keeps the flags it finds above the type
    point2d::make_at(&p, float(width), float(lines));
    give(p);
}

VYX_ROUTINE(gui_update_facet, "gui/OS-update-facet",
            R"~("pushes an in-place change of a facet series" owner [object!] word [any-word!] value [any-type!] action [word!] new [any-type!] index [integer!] part [integer!])~") {
    Cell* owner = arg(0);
    Widget* w = face_handle(owner);
    if (!w) return give_none();
    bool data = is_word(arg(1), words.data);
    int32_t index = int32_t(arg(5)->data2), part = int32_t(arg(6)->data2);
    if (data && is_type(owner, ow.text_list) && type_of(arg(2)) == TYPE_BLOCK) {
        const Cell* action = arg(3);
        if (is_word(action, ow.remove) || is_word(action, ow.take) || is_word(action, ow.clear) ||
            is_word(action, ow.move)) {
            int32_t length = int32_t(blk::length(arg(2)));
            if (index < int32_t(w->class_data)) w->class_data = uintptr_t(index < 0 ? 0 : index);
            if (index == 0 && part >= length) w->class_data = 0;
            if (Cell* sel = facet(owner, ow.selected); sel && type_of(sel) == TYPE_INTEGER) {
                int32_t top = length - part < 0 ? 0 : length - part;
                if (int32_t(sel->data2) > top) sel->data2 = uint32_t(top);
            }
        }
    }
    if (data && (is_type(owner, ow.drop_list) || is_type(owner, ow.drop_down)) && part == 0) return give_none();
    push_changes(owner);
    if (pass_on_exit()) return;  // out of a widget's builder
    give_none();
}

VYX_ROUTINE(gui_text_alt, "gui/get-text-alt", R"~("nothing on a terminal" face [object!])~") { give_none(); }

VYX_ROUTINE(gui_update_font, "gui/update-font", R"~("a font's field changed" font [object!] flags [integer!])~") {
    int32_t index = int32_t(arg(1)->data2);
    if (index == 0 || index == 1 || index == 2 || index == 3 || index == 5) release_font_state(arg(0));
    give_none();
}

VYX_ROUTINE(gui_update_para, "gui/update-para", R"~("a para's field changed" face [object!] flags [integer!])~") {
    update_para(arg(0), arg(1)->data2);
    give_none();
}

VYX_ROUTINE(gui_destroy_view, "gui/OS-destroy-view", R"~("destroys a face's widgets" face [object!] empty? [logic!])~") {
    Widget* w = face_handle(arg(0));
    if (!w) return give_none();
    // Only a closed window ends a loop, one that waits on it (the view
    // engine marks it in its state) or the last one: a window that failed
    // half made, or one shown without waiting, leaves the loop running.
    bool waited = is_window(w) && (waited_on(arg(0)) || window_count() == 1);
    destroy_face_tree(w);
    if (Live* b = live(); waited && b && b->loop.level() > 0) b->loop.post_quit();
    if (window_count() > 0)
        backend.dirty = true;
    else if (Live* b = live())
        b->loop.windows_closed();
    give_none();
}

VYX_ROUTINE(gui_detach_image, "gui/detach-image", R"~("an image no facet owns any more" img [image!])~") {
    ownership::unbind(arg(0));
    give_none();
}

VYX_ROUTINE(gui_update_view, "gui/OS-update-view", R"~("pushes pending facet changes" face [any-type!])~") {
    Cell* face = arg(0);
    if (type_of(face) == TYPE_BLOCK) {
        uint32_t n = blk::length(face);
        for (uint32_t i = 0; i < n; i++)
            if (type_of(blk::head(face) + i) != TYPE_OBJECT) invalid_type(blk::head(face) + i);
        collector::Rooted<1> list;
        list[0] = *face;
        for (uint32_t i = 0; i < n && i < blk::length(&list[0]); i++) {
            Cell item = blk::head(&list[0])[i];
            push_changes(&item);
        }
    } else if (type_of(face) == TYPE_OBJECT) {
        if (!is_type(face, ow.screen)) push_changes(face);
    } else {
        invalid_type(face);
    }
    if (pass_on_exit()) return;  // out of a widget's builder
    give_none();
}

VYX_ROUTINE(gui_refresh_window, "gui/OS-refresh-window", R"~("marks a window for drawing" h [handle!])~") {
    mark_dirty(widget_of_handle(arg(0)));
    give_none();
}

VYX_ROUTINE(gui_redraw, "gui/OS-redraw", R"~("marks a face for drawing" face [object!])~") {
    if (Widget* w = face_handle(arg(0))) mark_dirty(w);
    give_none();
}

VYX_ROUTINE(gui_show_window, "gui/OS-show-window", R"~("activates a window" id [handle!])~") {
    Widget* w = widget_of_handle(arg(0));
    if (w && is_window(w) && w->class_data) {
        activate_window(reinterpret_cast<WindowRecord*>(w->class_data));
        mark_dirty(w);
    }
    give_none();
}

VYX_ROUTINE(gui_make_view, "gui/OS-make-view",
            R"~("a widget for the face" face [object!] parent [handle!] return: [handle!])~") {
    Widget* parent = widget_of_handle(arg(1));
    Widget* w = make_view(arg(0), parent);
    if (pass_on_exit()) return;  // out of a widget's builder
    Cell h;
    handle::make_at(&h, w->id, handle::CLASS_WINDOW);
    give(h);
}

// The draw block is read and checked whole; no cell of the image is written.
// An image with no pixels takes nothing, not even the check.
VYX_ROUTINE(gui_do_draw, "gui/OS-do-draw", R"~("draws into an image" image [image!] cmds [block!])~") {
    Cell img = *arg(0);
    if (image::width(&img) == 0 || image::height(&img) == 0) return give_none();
    DrawContext ctx;
    Cell commands = *arg(1);
    do_draw(ctx, &commands);
    if (img.data2) series::notify(&img, series::Change::POKE, true, nullptr, -1, -1);
    give_none();
}

VYX_ROUTINE(gui_draw_face, "gui/OS-draw-face", R"~("nothing on a terminal" face [object!] cmds [block!])~") {
    give_none();
}

VYX_ROUTINE(gui_do_events, "gui/do-events", R"~("runs the event loop" no-wait? [logic!] return: [logic!])~") {
    bool no_wait = arg(0)->data1 != 0;
    Cell* saved = stack::arguments;
    bool found = false;
    if (Live* b = live()) found = b->loop.do_events(no_wait);
    stack::arguments = saved;
    // A halt in an actor has left every level of the loop on its way here.
    if (pass_on_exit()) return;
    give(Cell{TYPE_LOGIC, found ? 1u : 0u, 0, 0});
}

VYX_ROUTINE(gui_post_quit, "gui/post-quit-msg", R"~("leaves one level of the event loop")~") {
    if (Live* b = live(); b && b->loop.level() > 0) b->loop.post_quit();
    give_none();
}

VYX_ROUTINE(gui_request_font, "gui/OS-request-font",
            R"~("chooses no font on a terminal" font [object!] selected [any-type!] mono? [logic!])~") {
    give_none();
}

namespace {
// The requester runs its own window and event loop: an error it raises
// leaves the interpreter as it was here and goes on to the caller.
void run_requester(const char* helper) {
    collector::Rooted<5> args;
    for (int i = 0; i < 5; i++) args[i] = *arg(i);
    Cell* saved = stack::arguments;
    Cell out = NONE;
    protect::Guard guard;
    bool ok = guard.run([&] { call_helper(helper, &args[0], 5, &out); });
    if (ok && stack::thrown) return;  // a halt on its way out: the stacks are its own
    stack::arguments = saved;
    if (!ok) guard.rethrow();
    give(out);
}
}  // namespace

VYX_ROUTINE(gui_request_file, "gui/OS-request-file",
            R"~("the text-mode file requester" title [any-type!] name [any-type!] filter [any-type!] save? [logic!] multi? [logic!])~") {
    run_requester("request-file");
}

VYX_ROUTINE(gui_request_dir, "gui/OS-request-dir",
            R"~("the text-mode folder requester" title [any-type!] dir [any-type!] filter [any-type!] keep? [logic!] multi? [logic!])~") {
    run_requester("request-dir");
}

VYX_ROUTINE(gui_text_box, "gui/OS-text-box-metrics",
            R"~("rich-text measures" box [object!] arg0 [any-type!] type [integer!])~") {
    Cell* box = arg(0);
    if (!is_type(box, words.rich_text)) {
        Cell* type = facet(box, words.type);
        raise_error(err::script_face_type, type ? type : &NONE);
    }
    Cell* text = facet(box, words.text);
    if (!text || type_of(text) != TYPE_STRING) return give_none();
    Cell out = NONE;
    Cell* r = text_box_metrics(box, arg(1), int(arg(2)->data2), &out);
    give(r ? *r : NONE);
}

VYX_ROUTINE(gui_update_scroller, "gui/update-scroller",
            R"~("nothing on a terminal" scroller [object!] flags [integer!])~") {
    give_none();
}

VYX_ROUTINE(gui_dark_mode, "gui/set-dark-mode", R"~("nothing on a terminal" face [object!] dark? [logic!])~") {
    give_none();
}

VYX_ROUTINE(gui_dark_mode_q, "gui/support-dark-mode?", R"~("false on a terminal" return: [logic!])~") {
    give(Cell{TYPE_LOGIC, 0, 0, 0});
}

VYX_ROUTINE(gui_toggle_gpu, "gui/toggle-GPU", R"~("nothing on a terminal")~") { give_none(); }

}  // namespace vyx::gui
