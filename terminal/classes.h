// Widget classes: what a widget does comes from its face's type. A class
// fills the widget's update, render and event callbacks and its class data:
// fields edit their text at a caret, buttons click on Space, check boxes and
// radio buttons toggle their marks, progress bars and text lists show text
// built by the library's TUI-helpers, group boxes draw a frame and a title.
// Every other type keeps the default callbacks and is drawn as a plain face.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyx::gui {

struct Widget;

// A field's class data.
struct Caret {
    int32_t index = 0;   // characters before the caret
    int32_t column = 0;  // their width in cells
    int32_t width = 0;   // cells of the whole text shown
    // The text scrolls so that the caret stays inside the field: the first
    // character shown and the cells before it.
    int32_t first = 0;
    int32_t first_column = 0;
    // The user changed the text since the field last sent `change`.
    bool edited = false;
};

// Gives the widget the class of its face's type and, for the classes whose
// text is built (progress, text-list, rich-text, check, radio), runs the
// update once. A window's class is make_window's.
void make_class_widget(Widget* w);
// Frees what the class holds (a field's caret record, rich-text cells).
void free_class_data(Widget* w);

// The caret option of a base face: each `caret` key of an even `options`
// block marks this widget and gives the named face's widget a caret; when
// that widget has the focus, the caret goes to x, y.
void set_caret(Widget* w, int32_t x, int32_t y);

// While a facet change is pushed (which switches the view engine's automatic
// showing off for the class's update), what that switch was before: 1 on,
// 0 off; -1 outside a push. The radio class turns it back on for its builder
// so that the radios it clears are drawn again.
extern int outer_auto_sync;

// Sets system/view/auto-sync? for a stretch of C++ work (0 off, 1 on, -1 as it
// is) and puts back what it was at the end; the field is looked up again
// then, since the work may have made the system object's fields move.
class AutoSyncScope {
public:
    explicit AutoSyncScope(int value);
    ~AutoSyncScope();
    AutoSyncScope(const AutoSyncScope&) = delete;
    AutoSyncScope& operator=(const AutoSyncScope&) = delete;
    // Whether it was on (a true logic!) before.
    bool was_on() const { return type_of(&saved_) == TYPE_LOGIC && saved_.data1; }

private:
    Cell saved_{};
    bool set_ = false;
};

bool is_text_list(const Widget* w);

// Symbols of the words the classes read (made by init_windows).
void init_class_words();

}  // namespace vyx::gui
