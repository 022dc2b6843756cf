// Widgets: the backend's mirror of realised faces, the window list with
// activation and focus, dirty marking and the collector's marking of it all.
//
// A widget is a C++ record owned by the backend. Its face is held as a value
// cell, and the face's `state` block holds a handle! whose value is the
// widget's id in the widget table (widget_by_id), so values never carry a
// machine address. Facets are read by name from the face object.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/cell.h"
#include "terminal/input.h"
#include "terminal/screen.h"

namespace vyx::gui {

struct Widget;
struct WindowRecord;

// Widget state bits.
namespace wflag {
constexpr uint32_t PAIR_SIZE = 0x10000, HIDDEN = 0x20000, DISABLED = 0x40000, ALL_OVER = 0x100000,
                   CARET = 0x200000, FOCUSABLE = 0x400000, LEFT_CAPTURE = 0x1000000, FOCUSED = 0x2000000,
                   PASSWORD = 0x10000000, FULLSCREEN = 0x40000000, CARET_OPTION = 0x80000000;
}

using UpdateFn = int (*)(Widget* w);
using RenderFn = void (*)(int32_t x, int32_t y, Widget* w);
using EventFn = int (*)(Widget* w, int type, const void* data);

struct Widget {
    int32_t type = 0;  // symbol of the face's type word
    uint32_t flags = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
    Widget* parent = nullptr;
    CellArray* image_cells = nullptr;
    Cell display{TYPE_NONE, 0, 0, 0};  // string! built by the class's update, or none
    uintptr_t class_data = 0;  // window: its WindowRecord*; text-list: first line; rich-text: CellArray*
    UpdateFn update;
    RenderFn render;
    EventFn event;
    Cell face{TYPE_NONE, 0, 0, 0};
    uint32_t id = 0;  // the value of the face's handle!
};

struct WindowRecord {
    float left = 0, top = 0, right = 0, bottom = 0;  // union of the window and its direct children
    Widget* window = nullptr;
    Widget* focused = nullptr;
    uint32_t carets = 0;
};

// The windows and the screen's state. The widget under the pointer and the
// captured one are event delivery's (Delivery), kept there only.
struct Backend {
    std::vector<WindowRecord*> windows;
    WindowRecord* active = nullptr;
    Widget* last_window = nullptr;
    Widget* focused = nullptr;
    int32_t previous_ui_height = 0;
    bool dirty = false;
    int32_t caret_column = 0, caret_row = 0;
    // The terminal row and column the UI's first cell stands on: the one
    // origin mouse rows are counted from.
    int32_t origin_column = 0, origin_row = 0;
    bool full_screen = false;
    bool alt_screen = false;
    bool frame_written = false;
};
extern Backend backend;

// Symbols of the words the backend reads, made by init_windows.
struct Words {
    int32_t type, offset, size, text, image, color, data, enabled, visible, flags, options, pane, state, para,
        font, draw;
    int32_t align, v_align, wrap, parent;
    int32_t window, rich_text, field, center, right, middle, bottom, hint;
};
extern Words words;

// Facets by name: the face's field, or null when it has none. Only good until
// the next allocation.
Cell* facet(const Cell* face, int32_t symbol);
// The field of any object (font!, para!), or null.
Cell* object_field(const Cell* object, int32_t symbol);
bool is_word(const Cell* value, int32_t symbol);

// The widget table: ids are handle! values.
Widget* widget_by_id(uint32_t id);

Widget* make_widget(Widget* parent);
void free_widget(Widget* w);
int default_update(Widget* w);
void default_render(int32_t x, int32_t y, Widget* w);
int default_event(Widget* w, int type, const void* data);

struct CellSize {
    int32_t x, y;
};
CellSize widget_size(const Widget* w);
CellSize widget_window_offset(const Widget* w);
Widget* child_at(const Widget* w, float x, float y);
uint32_t pane_length(const Widget* w);
Widget* get_face_handle(const Cell* face);
// The widget when the face's state is a block whose first value is a handle!.
Widget* face_handle(const Cell* face);
bool has_focus(const Widget* w);
uintptr_t widget_data(const Widget* w);
void set_widget_ui(Widget* w, const Cell* text);
// Writes the face's state block [handle 0 none false] for a widget (the
// face must be rooted by the caller).
void link_face(Widget* w, const Cell* face);

// Calls fn(child widget) for each child face of the widget's pane that has a
// widget, in block order. fn must not allocate.
template <class Fn> void for_each_child(const Widget* w, Fn fn);

// Windows and focus.
void init_windows();
void release_windows();
uint32_t window_count();
void make_window(Widget* window);
void activate_window(WindowRecord* record);
void close_window(Widget* window);
void destroy_all_windows();
// Destroys a widget tree (native view operations install it); the default frees the widgets.
extern void (*destroy_widget_tree)(Widget* w);
void set_focus_widget(Widget* w, WindowRecord* record = nullptr);
// Neither the widget nor a container it is in is hidden or disabled.
bool reachable(const Widget* w);
// Focusable and reachable.
bool can_take_focus(const Widget* w);
void initial_focus(Widget* w);
// Makes w the focus of its window: at once in the active window, and in a
// window not yet shown as its focus when it is activated.
void choose_focus(Widget* w, WindowRecord* record);
// A focused widget that was hidden or disabled (itself or a container it
// is in) gives the focus to its window.
void focus_to_window_if_unreachable();
void register_caret(Widget* w);
void register_extent(Widget* w);
WindowRecord* window_of(Widget* w);
bool is_window(const Widget* w);
// Event delivery to a widget (event delivery installs its own); the default
// calls the widget's event callback.
extern void (*send_widget_event)(Widget* w, int type, const void* data);
// Hands a widget's event on to its face (event delivery installs it; none by default).
extern void (*dispatch_to_face)(Widget* w, int type, const void* data);

void mark_dirty(Widget* w);
void render_tree(Widget* w);

// Screen buffer and inline area.
void ensure_screen_buffer(WindowRecord* record);
void resize_window_buffer(Widget* window);
// Corrects the UI's origin row: in full-screen mode row 0; inline, where
// the terminal has scrolled the UI to (it must fit above the last row).
void fit_inline_area();
// Where a cursor report says the inline UI starts (the answer to a request
// of the cursor position); fitted at once.
void set_inline_origin(int32_t row, int32_t column);
void begin_screen();
void end_screen();
void move_below_ui();
void erase_inline_ui();
void send_resize_event(int32_t width, int32_t height);

// Marks every window's widget tree (the backend's root callback).
void mark_windows();
// Frees every widget and record and forgets the runtime's symbols (the
// runtime is going away).
void shutdown_backend();

}  // namespace vyx::gui

#include "terminal/widgets_inline.h"
