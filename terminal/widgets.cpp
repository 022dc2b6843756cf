/*
 * Keeps the widget registry, the window records, focus, the shared screen buffer and inline or
 * alternate-screen placement. Each widget gets an id, starting at 1, that indexes table. link_face
 * stores that id as a handle in the face's state block, and face_handle maps a face back to its
 * widget. A window's class_data holds its WindowRecord. The record keeps the window's extent, its
 * caret count and its own focused widget, while backend.focused is the one widget focused overall.
 * Freeing a widget clears every focus pointer to it and returns its id for reuse. mark_windows,
 * registered with the collector by init_windows, keeps the face and display cells of every live
 * widget.
 */
#include "terminal/widgets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "datatypes/context.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "terminal/backend.h"
#include "terminal/classes.h"
#include "terminal/draw.h"
#include "terminal/modes.h"
#include "terminal/render.h"
#include "terminal/text.h"

namespace vyx::gui {

Backend backend;
Words words;
ScreenBuffer screen;

namespace {
// by id - 1; never destroyed, so widgets alive at exit stay reachable
std::vector<Widget*>& table = *new std::vector<Widget*>();
// Ids of freed widgets, reused last-in first-out by make_widget.
std::vector<uint32_t> free_ids;
// Guards against adding the collector callback twice. shutdown_backend clears it.
bool root_registered = false;

int32_t sym(const char* name) { return symbol::resolve(symbol::make(name)); }
}  // namespace

// ---------------------------------------------------------------- cell arrays

CellArray* make_cell_array(uint32_t count) {
    // The trailing () value-initialises the cells, so every cell after the count starts as zero.
    CellArray* a = new ScreenCell[count + 1]();
    a[0].code = count;
    return a;
}
void free_cell_array(CellArray* a) { delete[] a; }

void clear_screen_buffer() {
    if (screen.width < 1 || screen.height < 1 || !screen.cells) return;
    // Clears width*height cells, which can be fewer than capacity. The product is taken in size_t.
    std::fill_n(screen.cells, size_t(screen.width) * size_t(screen.height), ScreenCell{});
}
void free_screen_buffer() {
    delete[] screen.cells;
    // Resets width and height to 0, so clear_screen_buffer does nothing until the buffer is sized
    // again.
    screen = ScreenBuffer{};
}

// ---------------------------------------------------------------- facets

Cell* object_field(const Cell* object, int32_t symbol) {
    // Gives null for a non-object or a missing field, so callers test the result before using it.
    if (!object || type_of(object) != TYPE_OBJECT) return nullptr;
    int32_t pos = object::find_field(object, symbol);
    return pos < 0 ? nullptr : object::value_at(object, uint32_t(pos));
}
Cell* facet(const Cell* face, int32_t symbol) { return object_field(face, symbol); }

bool is_word(const Cell* value, int32_t symbol) {
    return value && is_any_word(type_of(value)) && symbol::resolve(word::symbol_of(value)) == symbol;
}

// ---------------------------------------------------------------- widgets

Widget* widget_by_id(uint32_t id) { return id >= 1 && id <= table.size() ? table[id - 1] : nullptr; }

int default_update(Widget*) { return 0; }
// Draws the face with escape sequences read in its text.
void default_render(int32_t x, int32_t y, Widget* w) { render_face(x, y, w, attr::ESCAPES); }
int default_event(Widget*, int, const void*) { return 0; }
// A replaceable hook. By default it calls the widget's own event handler, when it has one.
void (*send_widget_event)(Widget* w, int type, const void* data) = [](Widget* w, int type, const void* data) {
    if (w && w->event) w->event(w, type, data);
};
void (*dispatch_to_face)(Widget* w, int type, const void* data) = nullptr;
void (*destroy_widget_tree)(Widget* w) = [](Widget* w) {
    // Children first, over a copy: freeing edits nothing of the pane.
    std::vector<Widget*> children;
    for_each_child(w, [&](Widget* c) { children.push_back(c); });
    for (Widget* c : children) destroy_widget_tree(c);
    // The parent is freed after its children, so a window closes only once its subtree is gone.
    free_widget(w);
};

Widget* make_widget(Widget* parent) {
    Widget* w = new Widget();
    w->update = default_update;
    w->render = default_render;
    w->event = default_event;
    w->parent = parent;
    // A reused id puts the widget back into its old slot in table, keeping the table from growing.
    if (!free_ids.empty()) {
        w->id = free_ids.back();
        free_ids.pop_back();
        table[w->id - 1] = w;
    } else {
        table.push_back(w);
        w->id = uint32_t(table.size());
    }
    return w;
}

void free_widget(Widget* w) {
    if (!w) return;
    // close_window zeroes a window's class_data. A window stays a window by its type, so
    // free_class_data is skipped for it: its class_data was the record that close_window deleted.
    if (is_window(w)) close_window(w);
    if (!is_window(w)) free_class_data(w);
    free_cell_array(w->image_cells);
    // The body runs exactly once, for the single backend, and clears every focus pointer to the
    // widget being freed.
    for (Backend* b = &backend; b; b = nullptr) {
        if (b->focused == w) b->focused = nullptr;
        if (b->last_window == w) b->last_window = nullptr;
        for (WindowRecord* r : b->windows)
            if (r->focused == w) r->focused = nullptr;
    }
    // Clearing the slot makes widget_by_id return null for this id until make_widget hands it out
    // again.
    table[w->id - 1] = nullptr;
    free_ids.push_back(w->id);
    delete w;
}

CellSize widget_size(const Widget* w) { return {int32_t(w->right - w->left), int32_t(w->bottom - w->top)}; }

// False until init_windows has resolved words.window.
bool is_window(const Widget* w) { return w && words.window && w->type == words.window; }

// Sums the edges of each ancestor below the window, then truncates. Example: a child at (2,1) in a
// panel at (5,3) gives (7,4).
CellSize widget_window_offset(const Widget* w) {
    float x = 0, y = 0;
    for (; w && !is_window(w); w = w->parent) {
        x += w->left;
        y += w->top;
    }
    return {int32_t(x), int32_t(y)};
}

Widget* child_at(const Widget* w, float x, float y) {
    Cell* pane = facet(&w->face, words.pane);
    if (!pane || type_of(pane) != TYPE_BLOCK) return nullptr;
    uint32_t head = pane->data1, n = blk::size(pane->data2);
    // Walks the pane from last to first, so among overlapping children the one drawn last is hit.
    // The bounds are half-open.
    for (uint32_t i = n; i > head; i--) {
        const Cell* child = blk::at(pane->data2, i - 1);
        if (type_of(child) != TYPE_OBJECT) continue;
        Widget* c = face_handle(child);
        if (!c || (c->flags & wflag::HIDDEN)) continue;
        if (c->left <= x && x < c->right && c->top <= y && y < c->bottom) return c;
    }
    return nullptr;
}

uint32_t pane_length(const Widget* w) {
    Cell* pane = facet(&w->face, words.pane);
    return pane && type_of(pane) == TYPE_BLOCK ? blk::length(pane) : 0;
}

Widget* get_face_handle(const Cell* face) {
    Cell* state = facet(face, words.state);
    // Unlike face_handle, this checks nothing. The face must already have a state block with a
    // handle at its head.
    return widget_by_id(blk::head(state)->data2);
}

Widget* face_handle(const Cell* face) {
    Cell* state = facet(face, words.state);
    if (!state || type_of(state) != TYPE_BLOCK || blk::length(state) == 0) return nullptr;
    const Cell* h = blk::head(state);
    // Gives null when state is not a non-empty block or its head is not a handle.
    return type_of(h) == TYPE_HANDLE ? widget_by_id(h->data2) : nullptr;
}

bool has_focus(const Widget* w) { return w && (w->flags & wflag::FOCUSED); }
uintptr_t widget_data(const Widget* w) { return w ? w->class_data : 0; }
void set_widget_ui(Widget* w, const Cell* text) {
    if (w) w->display = *text;
}

void link_face(Widget* w, const Cell* face) {
    w->face = *face;
    // Keeps the face and the new block rooted while blk::append allocates. The block is [handle,
    // integer 0, none, false].
    collector::Rooted<2> r;
    r[0] = *face;
    blk::make_at(&r[1], 4);
    Cell c;
    handle::make_at(&c, w->id, is_window(w) ? handle::CLASS_WINDOW : handle::CLASS_NULL);
    blk::append(&r[1], &c);
    c = Cell{TYPE_INTEGER, 0, 0, 0};
    blk::append(&r[1], &c);
    c = Cell{TYPE_NONE, 0, 0, 0};
    blk::append(&r[1], &c);
    c = Cell{TYPE_LOGIC, 0, 0, 0};
    blk::append(&r[1], &c);
    if (Cell* state = facet(&r[0], words.state)) *state = r[1];
    // Runs after the state block is in place, so the class setup can reach the widget through the
    // face.
    make_class_widget(w);
}

// ---------------------------------------------------------------- windows

WindowRecord* window_of(Widget* w) {
    while (w && !is_window(w)) w = w->parent;
    return w ? reinterpret_cast<WindowRecord*>(w->class_data) : nullptr;
}

void init_windows() {
    // Positional aggregate initialisation, so this order must match the field order of Words.
    words = Words{sym("type"),    sym("offset"),  sym("size"),     sym("text"),   sym("image"),
                  sym("color"),   sym("data"),    sym("enabled?"), sym("visible?"), sym("flags"),
                  sym("options"), sym("pane"),    sym("state"),    sym("para"),   sym("font"),
                  sym("draw"),    sym("align"),   sym("v-align"),  sym("wrap?"),  sym("parent"),
                  sym("window"),  sym("rich-text"), sym("field"),  sym("center"), sym("right"),
                  sym("middle"),  sym("bottom"),  sym("hint")};
    init_flag_words();
    init_class_words();
    backend.windows.reserve(4);
    frame_output().reserve(2000);
    if (!root_registered) root_registered = collector::add_gc_root_callback(mark_windows);
}

uint32_t window_count() { return uint32_t(backend.windows.size()); }

void make_window(Widget* window) {
    // Once a full-screen window is made, backend.full_screen stays set; release_windows keeps it.
    if (window->flags & wflag::FULLSCREEN) backend.full_screen = true;
    backend.last_window = window;
    // The first window gets the focus when nothing holds it.
    if (!backend.focused) {
        backend.focused = window;
        window->flags |= wflag::FOCUSED;
    }
    WindowRecord* r = new WindowRecord();
    r->window = window;
    backend.windows.push_back(r);
    window->class_data = reinterpret_cast<uintptr_t>(r);
    // A window draws nothing itself. render_tree still draws its children.
    window->render = [](int32_t, int32_t, Widget*) {};
}

void register_extent(Widget* w) {
    // Only a window and its direct children widen the window's extent, and the extent only ever
    // grows.
    Widget* win = is_window(w) ? w : (w->parent && is_window(w->parent) ? w->parent : nullptr);
    if (!win) return;
    auto* r = reinterpret_cast<WindowRecord*>(win->class_data);
    if (!r) return;
    r->left = std::min(r->left, w->left);
    r->top = std::min(r->top, w->top);
    r->right = std::max(r->right, w->right);
    r->bottom = std::max(r->bottom, w->bottom);
}

void register_caret(Widget* w) {
    if (!(w->flags & wflag::CARET)) return;
    // activate_window hides the terminal cursor when this count is zero.
    if (WindowRecord* r = window_of(w)) r->carets++;
}

bool reachable(const Widget* w) {
    for (const Widget* p = w; p && !is_window(p); p = p->parent)
        if (p->flags & (wflag::HIDDEN | wflag::DISABLED)) return false;
    return true;
}

bool can_take_focus(const Widget* w) { return w && (w->flags & wflag::FOCUSABLE) && reachable(w); }

void initial_focus(Widget* w) {
    if (!backend.last_window || !can_take_focus(w)) return;
    auto* last = reinterpret_cast<WindowRecord*>(backend.last_window->class_data);
    // Only the first focusable widget made while the last window has no focus is chosen.
    if (!last || last->focused) return;
    choose_focus(w, window_of(w));
}

void choose_focus(Widget* w, WindowRecord* record) {
    if (!record) return;
    if (record == backend.active) {
        set_focus_widget(w, record);
        return;
    }
    // A window being made: its faces are not realised yet. The focus is
    // announced (focus and unfocus events) when the window is activated.
    if (record->focused && record->focused != backend.focused) record->focused->flags &= ~wflag::FOCUSED;
    record->focused = w;
    if (w) w->flags |= wflag::FOCUSED;
}

void set_focus_widget(Widget* w, WindowRecord* record) {
    if (!record) record = backend.active;
    Widget* old = backend.focused;
    // The record's previous choice loses its flag unless it is old, which is handled below, or w
    // itself.
    if (record && record->focused && record->focused != old && record->focused != w)
        record->focused->flags &= ~wflag::FOCUSED;
    if (record) record->focused = w;
    // Focusing the focused widget again changes nothing: no events.
    if (old == w && (!w || (w->flags & wflag::FOCUSED))) return;
    if (old) {
        old->flags &= ~wflag::FOCUSED;
        send_widget_event(old, EVT_UNFOCUS, nullptr);
    }
    backend.focused = w;
    if (w) {
        w->flags |= wflag::FOCUSED;
        send_widget_event(w, EVT_FOCUS, nullptr);
    }
}

void focus_to_window_if_unreachable() {
    Widget* f = backend.focused;
    if (!f || is_window(f) || reachable(f)) return;
    WindowRecord* r = window_of(f);
    // Moves the focus to the window when the focused widget, or an ancestor, has become hidden or
    // disabled.
    if (r && r->window) set_focus_widget(r->window, r);
}

void activate_window(WindowRecord* record) {
    // Showing the active window again (an actor's `show` in the middle of a
    // drag) keeps the pointer's widgets: only a switch forgets them.
    if (record != backend.active)
        if (Live* l = live()) l->delivery.window_changed();
    backend.active = record;
    // Restores the window's own focused widget, or the window itself, and sends focus events when
    // that changes the focus.
    set_focus_widget(record->focused ? record->focused : record->window, record);
    // The cursor is only hidden once the terminal is set up.
    if (record->carets == 0 && terminal.set_up) hide_cursor();
}

void close_window(Widget* window) {
    auto* r = reinterpret_cast<WindowRecord*>(window->class_data);
    if (!r) return;
    // Zeroed first, so a second close of this window returns at once.
    window->class_data = 0;
    auto& list = backend.windows;
    list.erase(std::remove(list.begin(), list.end(), r), list.end());
    if (backend.active == r) backend.active = nullptr;
    if (backend.last_window == window) backend.last_window = nullptr;
    delete r;
    // The most recently made remaining window becomes active.
    if (!list.empty()) activate_window(list.back());
}

namespace {
// A window that only the backend closes (a halt leaving every loop) leaves
// its screen's pane as well: the pane lists the windows that are open.
void leave_screen_pane(const Cell* face) {
    if (type_of(face) != TYPE_OBJECT) return;
    Cell* screen = facet(face, words.parent);
    if (!screen || type_of(screen) != TYPE_OBJECT) return;
    Cell* pane = facet(screen, words.pane);
    if (!pane || type_of(pane) != TYPE_BLOCK) return;
    uint32_t n = blk::size(pane->data2);
    for (uint32_t k = 0; k < n; k++) {
        Cell* c = blk::at(pane->data2, k);
        // Finds the face by its data1 word. memmove shifts the cells after it down by one before
        // the length is cut.
        if (type_of(c) == TYPE_OBJECT && c->data1 == face->data1) {
            std::memmove(static_cast<void*>(c), c + 1, size_t(n - k - 1) * sizeof(Cell));
            blk::set_length(pane, n - 1);
            return;
        }
    }
}
}  // namespace

void destroy_all_windows() {
    // Destroying one tree can close and delete other records. A copy is walked, and each record is
    // checked against the live list before it is used. The face is copied first because its widget
    // is freed.
    std::vector<WindowRecord*> copy = backend.windows;
    for (WindowRecord* r : copy)
        if (std::find(backend.windows.begin(), backend.windows.end(), r) != backend.windows.end()) {
            Cell face = r->window->face;
            destroy_widget_tree(r->window);
            leave_screen_pane(&face);
        }
}

void release_windows() {
    destroy_all_windows();
    // Deletes any record still listed after the trees are destroyed.
    for (WindowRecord* r : backend.windows) delete r;
    bool full_screen = backend.full_screen, alt = backend.alt_screen;
    backend = Backend{};
    backend.full_screen = full_screen;  // on for the rest of the process
    backend.alt_screen = alt;
    // The caret position is reset, while the screen modes carry over.
    backend.caret_column = backend.caret_row = 0;
    free_screen_buffer();
}

void shutdown_backend() {
    release_windows();
    // Deletes every widget still in the table, including ones in no tree. Null slots are harmless
    // to delete.
    for (Widget* w : table) delete w;
    table.clear();
    free_ids.clear();
    backend = Backend{};
    terminal = TerminalState{};
    words = Words{};
    root_registered = false;
}

// ---------------------------------------------------------------- dirty and rendering

void mark_dirty(Widget* w) {
    // A null widget stands for the focused one. Only a change inside the active window sets dirty.
    if (!w) w = backend.focused;
    while (w && !is_window(w)) w = w->parent;
    if (w && backend.active && backend.active->window == w) backend.dirty = true;
}

void render_tree(Widget* w) {
    // A hidden widget skips its whole subtree.
    if (w->flags & wflag::HIDDEN) return;
    CellSize at = widget_window_offset(w);
    w->render(at.x, at.y, w);
    for_each_child(w, [](Widget* c) { render_tree(c); });
}

// ---------------------------------------------------------------- screen buffer

void ensure_screen_buffer(WindowRecord* record) {
    if (!terminal.set_up || !record) return;
    // The buffer is the window's extent clipped to the terminal. Example: a 100x30 window on an
    // 80x24 terminal gives 80x24, or 1920 cells.
    int32_t width = std::min(int32_t(record->right - record->left), terminal.columns);
    int32_t height = std::min(int32_t(record->bottom - record->top), terminal.rows);
    if (width < 1 || height < 1) {
        screen.width = screen.height = 0;
        return;
    }
    // Reallocates only when a dimension grows past its current size. Otherwise the old block is
    // reused.
    if (width > screen.width || height > screen.height || !screen.cells) {
        delete[] screen.cells;
        screen.capacity = uint32_t(width) * uint32_t(height);
        screen.cells = new ScreenCell[screen.capacity]();
    }
    screen.width = width;
    screen.height = height;
}

void resize_window_buffer(Widget* window) {
    auto* r = reinterpret_cast<WindowRecord*>(window->class_data);
    if (!r) return;
    // The record's extent is replaced by the window's own edges before the buffer is sized.
    r->left = window->left;
    r->top = window->top;
    r->right = window->right;
    r->bottom = window->bottom;
    ensure_screen_buffer(r);
}

void fit_inline_area() {
    if (backend.full_screen) {
        backend.origin_column = backend.origin_row = 0;
    } else if (backend.origin_row + screen.height > terminal.rows) {
        // The terminal scrolled the UI up to fit it below the cursor.
        backend.origin_row = terminal.rows - screen.height;
        if (backend.origin_row < 0) backend.origin_row = 0;
    }
}

void set_inline_origin(int32_t row, int32_t column) {
    // Counts one cursor-position report answered.
    ++terminal.reports_answered;
    backend.origin_row = row;
    backend.origin_column = column;
    fit_inline_area();
}

void begin_screen() {
    if (!backend.full_screen || backend.alt_screen) return;
    // Forgetting the shown frame makes the next frame draw in full on the new screen.
    forget_shown_frame();
    enter_alt_screen();
    backend.alt_screen = true;
}

void end_screen() {
    if (!backend.alt_screen) return;
    forget_shown_frame();
    leave_alt_screen();
    backend.alt_screen = false;
}

void move_below_ui() {
    // After the caret row is used, the cursor moves down by the difference between the buffer
    // height and the last UI height, then a new line starts.
    if (backend.caret_row > 0) cursor_down(screen.height - backend.previous_ui_height);
    write_output("\r\n", 2);
}

void erase_inline_ui() {
    if (!backend.frame_written) return;
    std::string out = "\r";
    if (backend.previous_ui_height > 0) {
        char buf[32];
        // Carriage return, then ESC[nA moves up n rows and ESC[0J erases to the end of the screen.
        std::snprintf(buf, sizeof buf, "\033[%dA\033[0J", backend.previous_ui_height);
        out += buf;
    }
    write_output(out);
    backend.previous_ui_height = 0;
}

void send_resize_event(int32_t width, int32_t height) {
    frame_resized(width);
    float size[2] = {float(width), float(height)};
    // A handler can close windows, so a copy of the list is walked.
    std::vector<WindowRecord*> copy = backend.windows;
    for (WindowRecord* r : copy) {
        Widget* w = r->window;
        w->event(w, EVT_RESIZE, size);
        if (type_of(&w->face) == TYPE_OBJECT && dispatch_to_face) dispatch_to_face(w, EVT_RESIZE, size);
    }
    // In full-screen mode, a frame is flushed at once at the new size.
    if (backend.full_screen) flush_screen();
}

// ---------------------------------------------------------------- marking

namespace {
void mark_widget_tree(Widget* w) {
    // Marks each widget's cells and then its children, recursively.
    collector::mark_cell(&w->display);
    collector::mark_cell(&w->face);
    for_each_child(w, [](Widget* c) { mark_widget_tree(c); });
}
}  // namespace

void mark_windows() {
    for (WindowRecord* r : backend.windows)
        if (r->window) mark_widget_tree(r->window);
    // A widget not yet linked to its face (its class ran a builder while it
    // was made) is in no tree: what it holds is kept all the same.
    for (Widget* w : table)
        if (w) {
            // Every live widget in the table is marked as well, whether or not it is in a window
            // tree.
            collector::mark_cell(&w->display);
            collector::mark_cell(&w->face);
        }
}

}  // namespace vyx::gui
