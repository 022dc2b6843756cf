#include "terminal/classes.h"

#include <string>

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/map.h"
#include "datatypes/routine_table.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/system_object.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/protect.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/output.h"
#include "runtime/stack.h"
#include "terminal/backend.h"
#include "terminal/draw.h"
#include "terminal/render.h"
#include "terminal/text.h"
#include "terminal/widgets.h"

namespace vyx::gui {

int outer_auto_sync = -1;

namespace {

Cell* auto_sync_cell() { return const_cast<Cell*>(system_object::field({"view", "auto-sync?"})); }

}  // namespace

AutoSyncScope::AutoSyncScope(int value) {
    Cell* flag = auto_sync_cell();
    if (!flag) return;
    saved_ = *flag;
    if (value < 0) return;
    *flag = Cell{TYPE_LOGIC, value ? 1u : 0u, 0, 0};
    set_ = true;
}

AutoSyncScope::~AutoSyncScope() {
    if (!set_) return;
    if (Cell* flag = auto_sync_cell()) *flag = saved_;
}

namespace {

constexpr Cell NONE{TYPE_NONE, 0, 0, 0};

struct ClassWords {
    int32_t field = 0, button = 0, base = 0, progress = 0, group_box = 0, check = 0, radio = 0, text_list = 0;
    int32_t tab_panel = 0, drop_list = 0, area = 0, slider = 0, scroller = 0, toggle = 0, selected = 0, caret = 0, border_corners = 0, border_color = 0, round = 0;
} cw;

int32_t sym(const char* name) { return symbol::resolve(symbol::make(name)); }

Cell* face_text(Widget* w) { return facet(&w->face, words.text); }

// ---------------------------------------------------------------- builders

enum class Sync { KEEP, OFF, OUTER };

// Calls TUI-helpers/<name> with the widget's face (through
// call_guarded): after an error or a throw the result is none.
// Returns the widget again, or null when the call destroyed it.
Widget* run_builder(Widget* w, const char* name, Cell* result, Sync sync = Sync::KEEP) {
    *result = NONE;
    const Cell* fn = system_object::library_value("TUI-helpers", {name});
    if (!fn || type_of(fn) != TYPE_FUNCTION) return w;
    uint32_t id = w->id;
    collector::Rooted<3> r;
    r[0] = *fn;
    r[1] = w->face;
    if (sync == Sync::OUTER && outer_auto_sync < 0) sync = Sync::KEEP;
    bool ok;
    {
        AutoSyncScope scope(sync == Sync::KEEP ? -1 : sync == Sync::OUTER && outer_auto_sync > 0 ? 1 : 0);
        ok = call_guarded(&r[0], &r[1], &r[2]);
    }
    *result = ok ? r[2] : NONE;
    Widget* again = widget_by_id(id);
    if (again != w || type_of(&again->face) != TYPE_OBJECT || again->face.data1 != r[1].data1) return nullptr;
    return again;
}

// Sends a value event (change, select) to the widget's face; true when the
// handlers consumed it.
bool send_value(Widget* w, int type, int32_t value) {
    Live* b = live();
    return b ? b->delivery.send_value_event(type, w, value) : false;
}

const EventRecord* record_of(const void* data) { return static_cast<const EventRecord*>(data); }
int32_t key_of(const void* data) { return data ? record_of(data)->key : 0; }

// ---------------------------------------------------------------- field

Caret* caret_of(Widget* w) { return reinterpret_cast<Caret*>(w->class_data); }

// The characters of the text from its head, and their count.
struct Chars {
    Cell text;
    uint32_t count;
    uint32_t at(uint32_t k) const { return string::char_at(&text, text.data1 + k); }
};
Chars chars_of(const Cell* text) { return Chars{*text, series::rs_length(text)}; }

// Characters from the start that fit into `columns` cells: their count
// into index and their width into column.
void fit_into(const Chars& t, int32_t columns, int32_t& index, int32_t& column) {
    index = column = 0;
    while (uint32_t(index) < t.count) {
        int cw = char_columns(t.at(uint32_t(index)));
        if (column + cw > columns) break;
        column += cw;
        index++;
    }
}

int32_t text_columns(const Chars& t, uint32_t from, uint32_t to) {
    int32_t n = 0;
    for (uint32_t k = from; k < to && k < t.count; k++) n += char_columns(t.at(k));
    return n;
}

// Scrolls the text so that the caret stands on one of the field's cells,
// showing as much of the text as fits.
void scroll_to_caret(Widget* w, Caret* c, const Chars& t) {
    int32_t room = widget_size(w).x - 1;
    if (c->first > c->index) c->first = c->index;
    if (c->first < 0) c->first = 0;
    c->first_column = text_columns(t, 0, uint32_t(c->first));
    while (c->first < c->index && c->column - c->first_column > room) {
        c->first_column += char_columns(t.at(uint32_t(c->first)));
        c->first++;
    }
    while (c->first > 0) {
        int32_t before = c->first_column - char_columns(t.at(uint32_t(c->first - 1)));
        if (c->width - before > room) break;
        c->first--;
        c->first_column = before;
    }
}

// The caret record made to agree with the text: a text changed by code may
// be shorter or wider than when the caret was last moved.
void sync_caret(Widget* w, const Cell* text) {
    Caret* c = caret_of(w);
    if (!c) return;
    if (!text || type_of(text) != TYPE_STRING) {
        bool edited = c->edited;
        *c = Caret{};
        c->edited = edited;
        return;
    }
    Chars t = chars_of(text);
    if (c->index > int32_t(t.count)) c->index = int32_t(t.count);
    if (c->index < 0) c->index = 0;
    c->column = text_columns(t, 0, uint32_t(c->index));
    c->width = c->column + text_columns(t, uint32_t(c->index), t.count);
    scroll_to_caret(w, c, t);
}

// An edit the user made reaches the face as one `change` when Enter is
// pressed or the field loses the focus (the handlers then load its data and
// run its on-change); a field left unchanged sends none.
void commit_edit(Widget* w) {
    Caret* c = caret_of(w);
    if (!c || !c->edited) return;
    c->edited = false;
    send_value(w, EVT_CHANGE, 0);
}

int field_update(Widget* w) {
    sync_caret(w, face_text(w));
    return 0;
}

void field_render(int32_t x, int32_t y, Widget* w) {
    w->bottom = w->top + 1;
    Caret* c = caret_of(w);
    // The scroll makes room for the caret; a field without the focus shows
    // no caret, so its text is shown from its start.
    uint32_t first = c && has_focus(w) ? uint32_t(c->first) : 0;
    render_face_from(x, y, w, attr::ESCAPES | ((w->flags & wflag::PASSWORD) ? attr::MASKED : 0), first);
    if (c && has_focus(w)) {
        backend.caret_column = x + c->column - c->first_column;
        backend.caret_row = y;
    }
}

// The face's text that an edit changes in place: a new empty string when it
// holds none, or null when the face has no text facet.
Cell* edited_text(Widget* w) {
    Cell* text = face_text(w);
    if (!text || type_of(text) == TYPE_STRING) return text;
    collector::Rooted<1> s;
    string::make_at(&s[0], 16);
    if (!(text = face_text(w))) return nullptr;
    *text = s[0];
    return text;
}

int field_event(Widget* w, int type, const void* data) {
    if ((type == EVT_KEY_DOWN && key_of(data) == 13) || type == EVT_UNFOCUS) {
        commit_edit(w);
        return 0;
    }
    if (type != EVT_CLICK && type != EVT_KEY) return 0;
    Caret* c = caret_of(w);
    Cell* text = c ? edited_text(w) : nullptr;
    if (!text) return 0;
    sync_caret(w, text);
    Cell str = *text;  // the node stays put; the face keeps the string
    Chars t = chars_of(&str);
    if (type == EVT_CLICK) {
        int32_t x = data ? int32_t(record_of(data)->x) : 0;
        // A field without the focus showed its text from the start.
        if (!has_focus(w)) c->first = 0, c->first_column = 0;
        Chars shown{str, t.count - uint32_t(c->first)};
        shown.text.data1 += uint32_t(c->first);
        fit_into(shown, x < 0 ? 0 : x, c->index, c->column);
        c->index += c->first;
        c->column += c->first_column;
        mark_dirty(w);
        return 0;
    }
    int32_t key = key_of(data);
    switch (key) {
    case 0:
    case 9:
    case 13:
        return 0;
    case 8:
    case 127:
        if (c->index > 0) {
            c->index--;
            int cw = char_columns(t.at(uint32_t(c->index)));
            c->column -= cw;
            c->width -= cw;
            string::remove_part(&str, str.data1 + uint32_t(c->index), 1);
            c->edited = true;
        }
        break;
    case -23:  // left
    case 2:
        if (c->index > 0) {
            c->index--;
            c->column -= char_columns(t.at(uint32_t(c->index)));
        }
        break;
    case -22:  // right
    case 6:
        if (uint32_t(c->index) < t.count) {
            c->column += char_columns(t.at(uint32_t(c->index)));
            c->index++;
        }
        break;
    case -25:  // home
    case 1:
        c->index = 0;
        c->column = 0;
        break;
    case -24:  // end
    case 5:
        c->index = int32_t(t.count);
        c->column = c->width;
        break;
    case -27:  // delete
        if (uint32_t(c->index) < t.count) {
            c->width -= char_columns(t.at(uint32_t(c->index)));
            string::remove_part(&str, str.data1 + uint32_t(c->index), 1);
            c->edited = true;
        }
        break;
    default:
        if (key >= 32 && key != 10) {
            int cw = char_columns(uint32_t(key));
            if (c->width <= widget_size(w).x - cw) {
                string::insert_char(series::buffer_of(&str), str.data1 + uint32_t(c->index), uint32_t(key));
                c->index++;
                c->column += cw;
                c->width += cw;
                c->edited = true;
            }
        }
    }
    scroll_to_caret(w, c, chars_of(&str));
    mark_dirty(w);
    return 0;
}

// A caret given to an editable widget, which owns it.
Caret* attach_caret(Widget* w) {
    w->flags |= wflag::CARET;
    Caret* c = new Caret();
    w->class_data = reinterpret_cast<uintptr_t>(c);
    return c;
}

void make_field_widget(Widget* w) {
    Caret* c = attach_caret(w);
    if (Cell* text = face_text(w); text && type_of(text) == TYPE_STRING) {
        Chars t = chars_of(text);
        fit_into(t, widget_size(w).x, c->index, c->column);
        c->width = c->column + text_columns(t, uint32_t(c->index), t.count);
        scroll_to_caret(w, c, t);
    }
    w->update = field_update;
    w->render = field_render;
    w->event = field_event;
}

// ---------------------------------------------------------------- area

// Lines of text edited as a field's line is: the caret (a field's caret
// record: its index; `first` the first line shown, `column` the column Up
// and Down keep) moves over lines, Enter starts a new one, and the lines
// scroll to keep the caret in view. An edit reaches the face as one
// `change` when the area loses the focus.

namespace area {

uint32_t line_start(const Chars& t, uint32_t i) {
    while (i > 0 && t.at(i - 1) != 10) i--;
    return i;
}
uint32_t line_end(const Chars& t, uint32_t i) {
    while (i < t.count && t.at(i) != 10) i++;
    return i;
}
int32_t row_of(const Chars& t, uint32_t i) {
    int32_t row = 0;
    for (uint32_t k = 0; k < i && k < t.count; k++)
        if (t.at(k) == 10) row++;
    return row;
}
// The index of the start of line `row` (the last line's when there are fewer).
uint32_t start_of_row(const Chars& t, int32_t row) {
    uint32_t i = 0;
    for (int32_t r = 0; r < row; r++) {
        uint32_t e = line_end(t, i);
        if (e >= t.count) break;
        i = e + 1;
    }
    return i;
}
// The index in the line starting at `from` whose column is at most `column`.
uint32_t at_column(const Chars& t, uint32_t from, int32_t column) {
    uint32_t end = line_end(t, from), i = from;
    int32_t c = 0;
    while (i < end) {
        int cw = char_columns(t.at(i));
        if (c + cw > column) break;
        c += cw;
        i++;
    }
    return i;
}

}  // namespace area

// Keeps the caret among the lines shown (`first`) and its column among the
// columns shown (`first_column`, the columns of every line scrolled out on
// the left): a line longer than the area scrolls sideways as the caret
// moves along it.
void area_scroll(Widget* w, Caret* c, const Chars& t) {
    int32_t rows = widget_size(w).y < 1 ? 1 : widget_size(w).y;
    int32_t columns = widget_size(w).x < 1 ? 1 : widget_size(w).x;
    int32_t row = area::row_of(t, uint32_t(c->index));
    if (row < c->first) c->first = row;
    if (row >= c->first + rows) c->first = row - rows + 1;
    // Wrapped lines need no sideways scroll.
    Cell* para = facet(&w->face, words.para);
    if (para && type_of(para) == TYPE_OBJECT && (para_flags(para) & para_bit::WRAP)) {
        c->first_column = 0;
        return;
    }
    int32_t column = text_columns(t, area::line_start(t, uint32_t(c->index)), uint32_t(c->index));
    if (column < c->first_column) c->first_column = column;
    if (column - c->first_column > columns - 1) c->first_column = column - (columns - 1);
    if (c->first_column < 0) c->first_column = 0;
}

void area_render(int32_t x, int32_t y, Widget* w) {
    Caret* c = caret_of(w);
    Cell* text = face_text(w);
    if (!c || !text || type_of(text) != TYPE_STRING) {
        render_face(x, y, w, attr::ESCAPES);
        return;
    }
    Chars t = chars_of(text);
    if (uint32_t(c->index) > t.count) c->index = int32_t(t.count);
    area_scroll(w, c, t);
    render_face_from(x, y, w, 0, area::start_of_row(t, c->first), c->first_column);
    if (has_focus(w)) {
        uint32_t from = area::line_start(t, uint32_t(c->index));
        int32_t column = text_columns(t, from, uint32_t(c->index)) - c->first_column;
        int32_t width = widget_size(w).x;
        backend.caret_column = x + (column < width ? column : width - 1);
        backend.caret_row = y + area::row_of(t, uint32_t(c->index)) - c->first;
    }
}

int area_event(Widget* w, int type, const void* data) {
    if (type == EVT_UNFOCUS) {
        commit_edit(w);
        return 0;
    }
    if (type != EVT_CLICK && type != EVT_KEY) return 0;
    Caret* c = caret_of(w);
    Cell* text = c ? edited_text(w) : nullptr;
    if (!text) return 0;
    Cell str = *text;  // the node stays put; the face keeps the string
    Chars t = chars_of(&str);
    uint32_t i = uint32_t(c->index) > t.count ? t.count : uint32_t(c->index);
    int32_t rows = widget_size(w).y < 1 ? 1 : widget_size(w).y;
    bool vertical = false;
    if (type == EVT_CLICK) {
        int32_t x = data ? int32_t(record_of(data)->x) : 0, y = data ? int32_t(record_of(data)->y) : 0;
        i = area::at_column(t, area::start_of_row(t, c->first + (y < 0 ? 0 : y)), (x < 0 ? 0 : x) + c->first_column);
    } else {
        int32_t key = key_of(data);
        uint32_t from = area::line_start(t, i);
        switch (key) {
        case 0:
        case 9:
            return 0;
        case 8:
        case 127:
            if (i > 0) {
                string::remove_part(&str, str.data1 + --i, 1);
                c->edited = true;
            }
            break;
        case -27:  // delete
            if (i < t.count) {
                string::remove_part(&str, str.data1 + i, 1);
                c->edited = true;
            }
            break;
        case -23:  // left
        case 2:
            if (i > 0) i--;
            break;
        case -22:  // right
        case 6:
            if (i < t.count) i++;
            break;
        case -25:  // home
        case 1:
            i = from;
            break;
        case -24:  // end
        case 5:
            i = area::line_end(t, i);
            break;
        case -20:  // up, down and a page of either
        case -21:
        case -28:
        case -29: {
            if (c->column < 0) c->column = text_columns(t, from, i);
            int32_t row = area::row_of(t, i), last = area::row_of(t, t.count);
            int32_t to = row + (key == -20 ? -1 : key == -21 ? 1 : key == -28 ? -rows : rows);
            to = to < 0 ? 0 : to > last ? last : to;
            if (to != row) i = area::at_column(t, area::start_of_row(t, to), c->column);
            vertical = true;
            break;
        }
        default:
            if (key == 13 || key >= 32) {
                string::insert_char(series::buffer_of(&str), str.data1 + i, uint32_t(key == 13 ? 10 : key));
                i++;
                c->edited = true;
            }
        }
    }
    if (!vertical) c->column = -1;
    c->index = int32_t(i);
    area_scroll(w, c, chars_of(&str));
    mark_dirty(w);
    return 0;
}

void make_area_widget(Widget* w) {
    attach_caret(w)->column = -1;
    w->render = area_render;
    w->event = area_event;
}

// ---------------------------------------------------------------- button

void button_render(int32_t x, int32_t y, Widget* w) {
    render_face(x, y, w, attr::ESCAPES | (has_focus(w) ? attr::REVERSE : 0));
}

int button_event(Widget* w, int type, const void* data) {
    if (type == EVT_KEY) {
        if (key_of(data) == 32) send_widget_event(w, EVT_CLICK, nullptr);
        if (widget_by_id(w->id) == w) mark_dirty(w);
    } else if (type == EVT_FOCUS || type == EVT_UNFOCUS) {
        mark_dirty(w);  // the reverse video comes and goes
    }
    return 0;
}

void make_button_widget(Widget* w) {
    w->render = button_render;
    w->event = button_event;
}

// ---------------------------------------------------------------- base

void base_render(int32_t x, int32_t y, Widget* w) {
    if (w->flags & wflag::CARET_OPTION) {
        set_caret(w, x, y);
        return;
    }
    render_face(x, y, w, attr::ESCAPES);
}

void make_base_widget(Widget* w) {
    set_caret(w, 0, 0);
    w->render = base_render;
}

// ---------------------------------------------------------------- progress

int progress_update(Widget* w) {
    Cell out;
    run_builder(w, "make-progress-ui", &out);
    return 0;
}

void progress_render(int32_t x, int32_t y, Widget* w) { render_face(x, y, w, 0); }

void make_progress_widget(Widget* w) {
    w->update = progress_update;
    w->render = progress_render;
    progress_update(w);
}

// ---------------------------------------------------------------- group box

// The value after a key of an `options` block, or null.
const Cell* option(Widget* w, int32_t key) {
    Cell* options = facet(&w->face, words.options);
    if (!options || type_of(options) != TYPE_BLOCK) return nullptr;
    uint32_t n = blk::length(options);
    const Cell* v = blk::head(options);
    for (uint32_t i = 0; i + 1 < n; i++)
        if (is_word(&v[i], key)) return &v[i + 1];
    return nullptr;
}

void group_box_render(int32_t x, int32_t y, Widget* w) {
    render_face(x, y, w, attr::NO_TEXT);
    ClipRect clip = clip_to_parent(x, y, w);
    if (clip.empty() || !screen.cells) return;
    bool round = is_word(option(w, cw.border_corners), cw.round);
    uint32_t fg = 0;
    bool colored = false;
    if (const Cell* color = option(w, cw.border_color); color && type_of(color) == TYPE_TUPLE) {
        fg = rgb_to_palette(tuple_to_color(color));
        colored = true;
    }
    CellSize size = widget_size(w);
    int32_t right = x + size.x - 1, bottom = y + size.y - 1;
    for (int32_t row = y; row <= bottom; row++) {
        for (int32_t col = x; col <= right; col++) {
            if (col < clip.left || col >= clip.right || row < clip.top || row >= clip.bottom) continue;
            if (col >= screen.width || row >= screen.height || col < 0 || row < 0) continue;
            uint32_t code;
            bool top = row == y, low = row == bottom, left = col == x, last = col == right;
            if (top && left) code = round ? 0x256D : 0x250C;
            else if (top && last) code = round ? 0x256E : 0x2510;
            else if (low && left) code = round ? 0x2570 : 0x2514;
            else if (low && last) code = round ? 0x256F : 0x2518;
            else if (left || last) code = 0x2502;
            else if (top || low) code = 0x2500;
            else continue;
            ScreenCell* cell = screen_cell(col, row);
            cell->code = code;
            cell->attrs = 0;
            if (colored) cell->fg = fg;
        }
    }
    Cell* text = face_text(w);
    if (!text || type_of(text) != TYPE_STRING) return;
    TextStyle title;
    title.attrs = attr::ESCAPES;
    if (Cell* font = facet(&w->face, words.font); font && type_of(font) == TYPE_OBJECT) {
        Cell* fc = object_field(font, words.color);
        if (fc && type_of(fc) == TYPE_TUPLE) title.fg = rgb_to_palette(tuple_to_color(fc));
    }
    Cell shown = *text;
    render_text(&shown, x + 1, y, clip, title);
}

void make_group_box_widget(Widget* w) { w->render = group_box_render; }

// ---------------------------------------------------------------- check and radio

int mark_update(Widget* w, const char* builder, Sync sync) {
    collector::Rooted<1> out;
    Widget* again = run_builder(w, builder, &out[0], sync);
    if (again && type_of(&out[0]) == TYPE_STRING) set_widget_ui(again, &out[0]);
    return 0;
}

int check_update(Widget* w) { return mark_update(w, "make-checkbox-ui", Sync::KEEP); }
int radio_update(Widget* w) { return mark_update(w, "make-radio-ui", Sync::OUTER); }

void mark_render(int32_t x, int32_t y, Widget* w) {
    render_face(x, y, w, attr::ESCAPES | attr::NO_TEXT | (has_focus(w) ? attr::REVERSE : 0));
}

int mark_event(Widget* w, int type, const void* data, bool radio) {
    if (type == EVT_FOCUS || type == EVT_UNFOCUS) {
        mark_dirty(w);
        return 0;
    }
    if (!(type == EVT_CLICK || (type == EVT_KEY && key_of(data) == 32))) return 0;
    Cell* d = facet(&w->face, words.data);
    if (!d) return 0;
    if (radio || type_of(d) == TYPE_NONE)
        *d = Cell{TYPE_LOGIC, 1, 0, 0};
    else if (type_of(d) == TYPE_LOGIC)
        *d = Cell{TYPE_LOGIC, d->data1 ? 0u : 1u, 0, 0};
    else
        *d = Cell{TYPE_LOGIC, 0, 0, 0};
    collector::Rooted<1> out;
    w = run_builder(w, radio ? "make-radio-ui" : "make-checkbox-ui", &out[0]);
    if (!w) return 0;
    if (type_of(&out[0]) == TYPE_STRING) set_widget_ui(w, &out[0]);
    mark_dirty(w);
    // A click on a radio goes on to the standard radio handler, which makes
    // it the change its actors see: a change sent here as well came twice.
    if (!(radio && type == EVT_CLICK)) send_value(w, EVT_CHANGE, 0);
    return 0;
}

int check_event(Widget* w, int type, const void* data) { return mark_event(w, type, data, false); }
int radio_event(Widget* w, int type, const void* data) { return mark_event(w, type, data, true); }

void make_check_widget(Widget* w) {
    w->update = check_update;
    w->render = mark_render;
    w->event = check_event;
    check_update(w);
}

void make_radio_widget(Widget* w) {
    w->update = radio_update;
    w->render = mark_render;
    w->event = radio_event;
    radio_update(w);
}

// ---------------------------------------------------------------- slider

// A bar with a knob at the share of the width its data gives, the knob in
// reverse video while it has the focus. Left and Right move the knob by a
// cell, Home and End to either end, a click to the cell clicked; each move
// sets the face's data and sends `change`.

int slider_update(Widget* w) { return mark_update(w, "make-slider-ui", Sync::OFF); }

void slider_render(int32_t x, int32_t y, Widget* w) { render_face(x, y, w, attr::ESCAPES | attr::NO_TEXT); }

// A widget whose look follows the focus: updated (its face may be made
// again, so it is found again by id) and drawn anew. Answers 0.
int redrawn_on_focus(Widget* w, int (*update)(Widget*)) {
    uint32_t id = w->id;
    update(w);
    if (Widget* again = widget_by_id(id)) mark_dirty(again);
    return 0;
}

int moved_by_helper(Widget* w, const char* helper, int32_t move, bool to_cell);

int slider_event(Widget* w, int type, const void* data) {
    if (type == EVT_FOCUS || type == EVT_UNFOCUS) return redrawn_on_focus(w, slider_update);
    int32_t width = widget_size(w).x;
    int32_t move = 0;
    bool to_cell = false;
    if (type == EVT_KEY) {
        int32_t key = key_of(data);
        move = key == -23 ? -1 : key == -22 ? 1 : key == -25 ? -width : key == -24 ? width : 0;
    } else if (type == EVT_CLICK && data) {
        move = int32_t(record_of(data)->x);
        to_cell = true;
    }
    if (move == 0 && !to_cell) return 0;
    return moved_by_helper(w, "slide", move, to_cell);
}

void make_slider_widget(Widget* w) {
    w->update = slider_update;
    w->render = slider_render;
    w->event = slider_event;
    slider_update(w);
}

// ---------------------------------------------------------------- scroller

// A bar with an arrow at each end and a thumb at the place its data (0 to 1)
// gives, across, or down when the face is taller than wide; the arrows in
// reverse video while it has the focus. The arrow keys and a click on an
// arrow move the thumb a step, Page Up and Page Down five, Home and End to
// either end, a click on the track to the cell clicked; each move sets the
// face's data and sends `change`.

int scroller_update(Widget* w) { return mark_update(w, "make-scroller-ui", Sync::OFF); }

int scroller_event(Widget* w, int type, const void* data) {
    if (type == EVT_FOCUS || type == EVT_UNFOCUS) return redrawn_on_focus(w, scroller_update);
    CellSize size = widget_size(w);
    bool down = size.y > size.x;
    int32_t length = down ? size.y : size.x;
    int32_t move = 0;
    bool to_cell = false;
    if (type == EVT_KEY) {
        switch (key_of(data)) {
        case -20: case -23: move = -1; break;  // up, left
        case -21: case -22: move = 1; break;   // down, right
        case -28: move = -5; break;            // page up
        case -29: move = 5; break;             // page down
        case -25: move = 0; to_cell = true; break;       // home
        case -24: move = length; to_cell = true; break;  // end
        default: return 0;
        }
    } else if (type == EVT_CLICK && data) {
        int32_t at = down ? int32_t(record_of(data)->y) : int32_t(record_of(data)->x);
        if (length >= 3 && at <= 0) move = -1;
        else if (length >= 3 && at >= length - 1) move = 1;
        else {
            move = length >= 3 ? at - 1 : at;
            to_cell = true;
        }
    } else {
        return 0;
    }
    return moved_by_helper(w, "move-scroller", move, to_cell);
}

void make_scroller_widget(Widget* w) {
    w->update = scroller_update;
    w->render = slider_render;
    w->event = scroller_event;
    scroller_update(w);
}

// Runs the TUI helper that moves a slider or scroller by `move` (cells or
// steps), or to cell `move` when `to_cell`; when it changed the face's data,
// the face is redrawn and gets `change`. Answers 0.
int moved_by_helper(Widget* w, const char* helper, int32_t move, bool to_cell) {
    const Cell* fn = system_object::library_value("TUI-helpers", {helper});
    if (!fn || type_of(fn) != TYPE_FUNCTION) return 0;
    uint32_t id = w->id;
    collector::Rooted<3> r;
    r[0] = *fn;
    blk::make_at(&r[1], 3);
    blk::append(&r[1], &w->face);
    Cell cells{TYPE_INTEGER, 0, uint32_t(move), 0};
    blk::append(&r[1], &cells);
    Cell absolute{TYPE_LOGIC, to_cell ? 1u : 0u, 0, 0};
    blk::append(&r[1], &absolute);
    if (!call_guarded(&r[0], &r[1], &r[2]) || type_of(&r[2]) != TYPE_LOGIC || !r[2].data1) return 0;
    if (!(w = widget_by_id(id))) return 0;
    mark_dirty(w);
    send_value(w, EVT_CHANGE, 0);
    return 0;
}

// ---------------------------------------------------------------- text list

int text_list_update(Widget* w) {
    Cell out;
    run_builder(w, "make-text-list-ui", &out, Sync::OFF);
    return 0;
}

int32_t item_count(const Cell* data) {
    if (!data) return 0;
    switch (type_of(data)) {
    case TYPE_BLOCK:
    case TYPE_HASH: return int32_t(series::rs_length(data));
    case TYPE_MAP: {
        collector::Rooted<1> body;
        map::body_as_stored(data, &body[0]);
        return int32_t(series::rs_length(&body[0]) / 2);
    }
    default: return 0;
    }
}

int text_list_event(Widget* w, int type, const void* data) {
    if (type == EVT_FOCUS || type == EVT_UNFOCUS) return redrawn_on_focus(w, text_list_update);
    if (type != EVT_KEY && type != EVT_CLICK) return 0;
    int32_t count = item_count(facet(&w->face, words.data));
    Cell* sel = facet(&w->face, cw.selected);
    if (!sel) return 0;
    if (type == EVT_CLICK && type_of(sel) != TYPE_INTEGER) *sel = Cell{TYPE_INTEGER, 0, 0, 0};
    int32_t old = type_of(sel) == TYPE_INTEGER ? int32_t(sel->data2) : 0;
    int32_t now = old;
    int32_t first = int32_t(w->class_data);
    if (type == EVT_KEY) {
        int32_t key = key_of(data);
        if (key == -20) {  // up
            if (now > 1) now--;
            if (now - 1 < first && first > 0) first--;
        } else if (key == -21) {  // down
            if (now < count) now++;
            if (first < now - widget_size(w).y) first++;
        } else if (key == -25 || key == -24 || key == -28 || key == -29) {
            // Home, End and a page up or down: the selection moves, the
            // list scrolls just enough to show it.
            int32_t rows = widget_size(w).y < 1 ? 1 : widget_size(w).y;
            if (count == 0) return 0;
            now = key == -25 ? 1 : key == -24 ? count : key == -28 ? now - rows : (now < 1 ? 0 : now) + rows;
            if (now < 1) now = 1;
            if (now > count) now = count;
            if (now - 1 < first) first = now - 1;
            if (first < now - rows) first = now - rows;
        } else {
            return 0;
        }
        if (first != int32_t(w->class_data) && now == old) {
            w->class_data = uintptr_t(first);
            uint32_t id = w->id;
            text_list_update(w);
            if (Widget* again = widget_by_id(id)) mark_dirty(again);
            return 0;
        }
        w->class_data = uintptr_t(first);
    } else {
        int32_t row = data ? int32_t(record_of(data)->y) : 0;
        now = first + row + 1;
        if (now > count) now = old;  // below the last item: nothing picked
    }
    if (now == old) return 0;
    uint32_t id = w->id;
    collector::Rooted<1> face;
    face[0] = w->face;
    bool consumed = send_value(w, EVT_SELECT, now);
    w = widget_by_id(id);
    if (!w || face_handle(&face[0]) != w) return 0;
    sel = facet(&face[0], cw.selected);
    if (!sel || type_of(sel) != TYPE_INTEGER || int32_t(sel->data2) != old) return 0;
    sel->data2 = uint32_t(now);
    text_list_update(w);
    if (!(w = widget_by_id(id))) return 0;
    mark_dirty(w);
    if (!consumed) send_value(w, EVT_CHANGE, now);
    return 0;
}

void make_text_list_widget(Widget* w) {
    w->class_data = 0;
    w->update = text_list_update;
    w->event = text_list_event;
    text_list_update(w);
}

// ---------------------------------------------------------------- choosers

// A tab-panel's page or a drop-list's item chosen by a key or a click, from
// old to now: `select` goes to the face first; unless its handlers set
// `selected` themselves, it is set through the face (its pages or text
// follow, its reactions run) and, unless they consumed `select`, `change`
// follows.
void choose_item(Widget* w, int32_t old, int32_t now) {
    if (now == old) return;
    uint32_t id = w->id;
    collector::Rooted<3> r;
    r[0] = w->face;
    bool consumed = send_value(w, EVT_SELECT, now);
    w = widget_by_id(id);
    if (!w || face_handle(&r[0]) != w) return;
    Cell* sel = facet(&r[0], cw.selected);
    if (!sel || (type_of(sel) == TYPE_INTEGER ? int32_t(sel->data2) : 0) != old) return;
    const Cell* fn = system_object::library_value("TUI-helpers", {"select-index"});
    if (!fn || type_of(fn) != TYPE_FUNCTION) return;
    r[1] = *fn;
    blk::make_at(&r[2], 2);
    blk::append(&r[2], &r[0]);
    Cell index{TYPE_INTEGER, 0, uint32_t(now), 0};
    blk::append(&r[2], &index);
    Cell out;
    call_guarded(&r[1], &r[2], &out);
    if (!(w = widget_by_id(id))) return;
    mark_dirty(w);
    if (!consumed) send_value(w, EVT_CHANGE, now);
}

// ---------------------------------------------------------------- drop list

// Its selected item, in reverse video while it has the focus; Up and Down
// (or Left and Right) choose the item before or after it.

void drop_list_render(int32_t x, int32_t y, Widget* w) {
    render_face(x, y, w, attr::ESCAPES | (has_focus(w) ? attr::REVERSE : 0));
}

int drop_list_event(Widget* w, int type, const void* data) {
    if (type == EVT_FOCUS || type == EVT_UNFOCUS) {
        mark_dirty(w);
        return 0;
    }
    if (type != EVT_KEY) return 0;
    int32_t count = item_count(facet(&w->face, words.data));
    Cell* sel = facet(&w->face, cw.selected);
    if (!sel || count == 0) return 0;
    int32_t old = type_of(sel) == TYPE_INTEGER ? int32_t(sel->data2) : 0;
    int32_t now = old;
    int32_t key = key_of(data);
    if (key == -20 || key == -23) now = old > count ? count : old > 1 ? old - 1 : 1;  // up, left
    else if (key == -21 || key == -22) now = old < 1 ? 1 : old < count ? old + 1 : count;  // down, right
    choose_item(w, old, now);
    return 0;
}

void make_drop_list_widget(Widget* w) {
    w->render = drop_list_render;
    w->event = drop_list_event;
}

// ---------------------------------------------------------------- tab panel

// The titles of the pages on the panel's first row (its pages start below
// it), the selected one in reverse video. Left and Right on the focused
// panel, or a click on a title, choose the page.

int tab_panel_update(Widget* w) {
    Cell out;
    run_builder(w, "make-tab-panel-ui", &out, Sync::OFF);
    return 0;
}

// The page whose title is at column x of the first row (as the builder lays
// them out: each title with a blank on both sides), 0 for none.
int32_t tab_at(Widget* w, int32_t x) {
    Cell* data = facet(&w->face, words.data);
    if (!data || type_of(data) != TYPE_BLOCK) return 0;
    int32_t column = 0, n = int32_t(series::rs_length(data));
    for (int32_t i = 0; i < n; i++) {
        const Cell* title = blk::head(data) + i;
        if (!is_any_string(type_of(title))) return 0;
        Chars t = chars_of(title);
        column += text_columns(t, 0, t.count) + 2;
        if (x < column) return i + 1;
    }
    return 0;
}

int tab_panel_event(Widget* w, int type, const void* data) {
    if (type == EVT_FOCUS || type == EVT_UNFOCUS) return redrawn_on_focus(w, tab_panel_update);
    if (type != EVT_KEY && type != EVT_CLICK) return 0;
    int32_t count = item_count(facet(&w->face, words.data));
    Cell* sel = facet(&w->face, cw.selected);
    if (!sel || count == 0) return 0;
    int32_t old = type_of(sel) == TYPE_INTEGER ? int32_t(sel->data2) : 0;
    int32_t now = old;
    if (type == EVT_KEY) {
        int32_t key = key_of(data);
        if (key == -23) now = old > count ? count : old > 1 ? old - 1 : 1;  // left
        else if (key == -22) now = old < 1 ? 1 : old < count ? old + 1 : count;  // right
    } else if (data && record_of(data)->y < 1.0f) {
        if (int32_t at = tab_at(w, int32_t(record_of(data)->x))) now = at;
    }
    choose_item(w, old, now);
    return 0;
}

void make_tab_panel_widget(Widget* w) {
    w->update = tab_panel_update;
    w->event = tab_panel_event;
    tab_panel_update(w);
}

}  // namespace

// ---------------------------------------------------------------- shared

void init_class_words() {
    cw = ClassWords{sym("field"),          sym("button"),       sym("base"),      sym("progress"),
                    sym("group-box"),      sym("check"),        sym("radio"),     sym("text-list"),
                    sym("tab-panel"),      sym("drop-list"),    sym("area"),      sym("slider"),
                    sym("scroller"),       sym("toggle"),         sym("selected"),     sym("caret"),
                    sym("border-corners"), sym("border-color"), sym("round")};
}

void set_caret(Widget* w, int32_t x, int32_t y) {
    Cell* options = facet(&w->face, words.options);
    if (!options || type_of(options) != TYPE_BLOCK) return;
    uint32_t n = blk::length(options);
    if (n % 2 != 0) return;
    for (uint32_t i = 0; i < n; i += 2) {
        options = facet(&w->face, words.options);
        const Cell* key = blk::head(options) + i;
        if (!is_word(key, cw.caret)) continue;
        w->flags |= wflag::CARET_OPTION;
        Cell target = key[1];
        if (is_any_word(type_of(&target))) {
            const Cell* v = word::ctx_of(&target) ? context::get_value_ptr(word::symbol_of(&target), word::ctx_of(&target))
                                                  : nullptr;
            target = v ? *v : NONE;
        }
        Widget* holder = type_of(&target) == TYPE_OBJECT ? face_handle(&target) : nullptr;
        if (!holder) continue;
        holder->flags |= wflag::CARET;
        if (has_focus(holder)) {
            backend.caret_column = x;
            backend.caret_row = y;
        }
    }
}

bool is_text_list(const Widget* w) { return cw.text_list && w->type == cw.text_list; }

void make_class_widget(Widget* w) {
    int32_t t = w->type;
    if (!t) return;
    if (t == cw.field) make_field_widget(w);
    else if (t == cw.button) make_button_widget(w);
    else if (t == cw.base) make_base_widget(w);
    else if (t == cw.progress) make_progress_widget(w);
    else if (t == cw.group_box) make_group_box_widget(w);
    else if (t == cw.check) make_check_widget(w);
    else if (t == cw.radio) make_radio_widget(w);
    else if (t == cw.text_list) make_text_list_widget(w);
    else if (t == cw.tab_panel) make_tab_panel_widget(w);
    else if (t == cw.drop_list) make_drop_list_widget(w);
    else if (t == cw.area) make_area_widget(w);
    else if (t == cw.slider) make_slider_widget(w);
    else if (t == cw.scroller) make_scroller_widget(w);
    else if (t == cw.toggle) make_check_widget(w);  // a toggle is a check box here
    else if (t == words.rich_text && !w->class_data) make_rich_text_widget(w);
}

void free_class_data(Widget* w) {
    if ((w->type == cw.field && cw.field) || (w->type == cw.area && cw.area)) delete caret_of(w);
    if (w->type == words.rich_text) free_cell_array(reinterpret_cast<CellArray*>(w->class_data));
    w->class_data = 0;
}

}  // namespace vyx::gui

// ---------------------------------------------------------------- TUI-helpers routines

namespace {
using namespace vyx;
Cell* arg(int i) { return stack::arguments + i; }
void give(const Cell& c) { stack::store_result_only(&c); }
}  // namespace

VYX_ROUTINE(gui_has_focus, "gui/has-focus?", R"~("true when the face's widget has the focus" face [object!] return: [logic!])~") {
    give(Cell{TYPE_LOGIC, gui::has_focus(gui::face_handle(arg(0))) ? 1u : 0u, 0, 0});
}

VYX_ROUTINE(gui_widget_data, "gui/widget-data", R"~("the class data of the face's widget" face [object!] return: [integer!])~") {
    // Only a text list keeps a number there (its first row shown); other
    // classes keep records no program may see.
    gui::Widget* w = gui::face_handle(arg(0));
    uint32_t n = w && gui::is_text_list(w) ? uint32_t(gui::widget_data(w)) : 0;
    give(Cell{TYPE_INTEGER, 0, n, 0});
}

VYX_ROUTINE(gui_set_widget_ui, "gui/set-widget-ui", R"~("stores the text the face's widget shows" face [object!] ui [string!])~") {
    gui::set_widget_ui(gui::face_handle(arg(0)), arg(1));
    give(Cell{TYPE_NONE, 0, 0, 0});
}
