/*
 * Turns decoded keys, mouse input and widget happenings into numbered event records and hands each
 * to the Awake handler, with the widget's own reaction run before or after it. Records sit in a
 * ring of 256 slots indexed by number modulo 256, and a slot keeps its number so a stale number
 * can be told from a live one. Mouse dispatch recurses from the active window down to the deepest
 * child under the pointer and returns outward. The hover, capture, pressed list and click state
 * are shared across calls, so a press must pass through on_mouse_button before its release for
 * clicks to be seen.
 */
#include "terminal/delivery.h"

#include <algorithm>

namespace vyx::gui {

namespace {

bool has_face(const Widget* w) { return type_of(&w->face) == TYPE_OBJECT; }

// The widget class's own reaction to an event.
void react(Widget* w, int32_t type, const EventRecord& record) {
    if (w->event) w->event(w, type, &record);
}

Widget* active_window() { return backend.active ? backend.active->window : nullptr; }

}  // namespace

uint32_t Delivery::new_record(Widget* w, float x, float y, int32_t key, float wheel) {
    // Numbers wrap past 0 back to 1, so 0 never names a record. Example: record 257 takes slot 1
    // and overwrites record 1, after which record(1) finds 257 there and gives null.
    uint32_t number = next_record_++;
    if (next_record_ == 0) next_record_ = 1;
    Slot& s = records_[number % kRecords];
    s.number = number;
    s.record = EventRecord{w ? w->id : 0, x, y, key, wheel};
    return number;
}

const EventRecord* Delivery::record(uint32_t number) const {
    const Slot& s = records_[number % kRecords];
    return number != 0 && s.number == number ? &s.record : nullptr;
}

Widget* Delivery::record_widget(uint32_t number) const {
    const EventRecord* r = record(number);
    // The widget is found again by id, so a widget freed since the event gives null instead of a
    // dangling pointer.
    return r && r->widget ? widget_by_id(r->widget) : nullptr;
}

bool Delivery::call_awake(int32_t type, uint32_t record, uint32_t flags) {
    // depth_ counts awake calls in progress, nested ones included, and depth() reports it.
    ++depth_;
    bool consumed = awake_.call(type, record, flags);
    --depth_;
    return consumed;
}

bool Delivery::send_widget_event(int32_t type, Widget* w, uint32_t flags) {
    if (!w || inactive(w)) return false;
    uint32_t r = new_record(w, 0, 0, 0, 0);
    // The class reacts first. The widget is checked again afterwards because the reaction may have
    // disabled it; a widget without a face object gets no awake call.
    react(w, type, *record(r));
    if (inactive(w) || !has_face(w)) return false;
    return call_awake(type, r, flags);
}

bool Delivery::send_value_event(int32_t type, Widget* w, int32_t value) {
    // Value and point events skip the class's reaction and go straight to the handlers.
    if (!w || inactive(w) || !has_face(w)) return false;
    return call_awake(type, new_record(w, 0, 0, value, 0), 0);
}

bool Delivery::send_point_event(int32_t type, Widget* w, float x, float y) {
    if (!w || inactive(w) || !has_face(w)) return false;
    return call_awake(type, new_record(w, x, y, 0, 0), 0);
}

bool Delivery::send_mouse_event(int32_t type, Widget* w, float x, float y, uint32_t flags) {
    if (!w || inactive(w)) return false;
    uint32_t r = new_record(w, x, y, 0, 0);
    react(w, type, *record(r));
    if (inactive(w) || !has_face(w)) return false;
    return call_awake(type, r, flags);
}

Widget* Delivery::key_target() {
    Widget* w = backend.focused;
    // A single hidden or disabled widget anywhere up the chain sends the key to the active window
    // instead.
    for (Widget* p = w; p; p = p->parent)
        if (p->flags & (wflag::HIDDEN | wflag::DISABLED)) {
            w = nullptr;
            break;
        }
    return w ? w : active_window();
}

bool Delivery::send_key_event(Widget* w, int32_t character, int32_t special, bool alt) {
    if (!w) w = key_target();
    if (!w || inactive(w)) return false;
    int32_t key;
    uint32_t flags;
    // Back-tab is passed on as Tab (9) with the shift flag. Any other special key carries
    // FLAG_SPECIAL, and a plain character carries no flag.
    if (special == KEY_BACK_TAB) {
        key = 9;
        flags = FLAG_SHIFT;
    } else if (special != 0) {
        key = special;
        flags = FLAG_SPECIAL;
    } else {
        key = character;
        flags = 0;
    }
    // Neither a character nor a special key: there is nothing to deliver.
    if (key == 0) return false;
    if (alt) flags |= FLAG_ALT;
    uint32_t r = new_record(w, 0, 0, key, 0);
    // A copy of the record, because the awake calls below may make 256 more records and reuse its
    // slot before react reads it.
    const EventRecord rec = *record(r);
    bool consumed = false;
    if (has_face(w)) {
        consumed = call_awake(EVT_KEY_DOWN, r, flags);
        // The widget sees the key go down before the handlers see it as a
        // key (a field's edit reaches its data before Enter becomes enter).
        if (!consumed && !alt && !inactive(w)) react(w, EVT_KEY_DOWN, rec);
        if (!consumed && !inactive(w)) consumed = call_awake(EVT_KEY, r, flags);
    }
    // This also runs for widgets without a face, which get no awake calls but still react to the
    // key.
    if (!consumed && !alt && !inactive(w)) react(w, EVT_KEY, rec);
    return consumed;
}

void Delivery::key(int32_t character, int32_t special, bool alt) { send_key_event(nullptr, character, special, alt); }

// Decoded positions are the terminal's; the window's rows start at the UI's
// origin row.
void Delivery::mouse_button(int32_t type, float x, float y, uint32_t flags) {
    if (Widget* window = active_window()) on_mouse_button(type, window, x, y - float(backend.origin_row), flags);
}

void Delivery::mouse_move(float x, float y, uint32_t flags) {
    if (Widget* window = active_window())
        dispatch_mouse_move(EVT_OVER, window, x, y - float(backend.origin_row), flags, true);
}

void Delivery::wheel(float steps, float x, float y, uint32_t flags) {
    if (Widget* window = active_window()) dispatch_wheel(steps, window, x, y - float(backend.origin_row), flags);
}

// Siblings count as related, not only b above a. Example: two children of one group give true both
// ways.
bool Delivery::ancestor(Widget* a, Widget* b) {
    if (!a || !b) return false;
    Widget* pa = a->parent;
    if (pa && pa == b->parent) return true;
    for (Widget* p = pa; p; p = p->parent)
        if (p == b) return true;
    return false;
}

void Delivery::to_widget_coords(Widget* w, float& x, float& y) {
    // Stops below the root window, whose own left and top are not part of the coordinates being
    // converted.
    for (Widget* p = w; p && p->parent; p = p->parent) {
        x -= p->left;
        y -= p->top;
    }
}

void Delivery::on_mouse_button(int32_t type, Widget* window, float x, float y, uint32_t flags) {
    // The widget under the pointer when it is pressed becomes the captured one.
    if (type == EVT_DOWN) captured_ = hover_;
    dispatch_mouse_button(type, window, x, y, flags);
    if (type != EVT_UP) return;
    // LEFT_CAPTURE marks a captured widget the pointer has left. The release no longer reaches it
    // through the tree, so it is sent directly, in its own coordinates.
    if (captured_ && (captured_->flags & wflag::LEFT_CAPTURE)) {
        float cx = x, cy = y;
        to_widget_coords(captured_, cx, cy);
        send_mouse_event(EVT_UP, captured_, cx, cy, flags);
    }
    captured_ = nullptr;
    pressed_.clear();
    // After a double click (state 10) the state starts over at 0. Otherwise state 2 with a zeroed
    // clock opens the window for a second click.
    click_state_ = click_state_ == 10 ? 0 : 2;
    click_clock_ = 0;
}

Delivery::Level Delivery::dispatch_mouse_button(int32_t type, Widget* w, float x, float y, uint32_t flags) {
    Widget* child = child_at(w, x, y);
    Level deeper{0, false, false};
    if (child)
        deeper = dispatch_mouse_button(type, child, x - child->left, y - child->top, flags);
    // Level carries outward what the deeper widgets did: the event type they ended with and
    // whether the press or the click was consumed.
    Level here{type, deeper.click_consumed, deeper.consumed};
    if (!deeper.consumed) here.consumed = send_mouse_event(type, w, x, y, flags);
    // Every widget on the pressed chain is remembered, so a release counts as a click only on
    // widgets that were pressed.
    if (type == EVT_DOWN) pressed_.push_back(w);
    if (type == EVT_UP && !deeper.click_consumed &&
        std::find(pressed_.begin(), pressed_.end(), w) != pressed_.end()) {
        // A double click found deeper makes each outer widget also get click then double click.
        // Otherwise a second release counts as a double click while state is 2 and the clock is
        // under 500.
        if (deeper.type == EVT_DBL_CLICK || (click_state_ == 2 && click_clock_ < 500)) {
            send_mouse_event(EVT_CLICK, w, x, y, flags);
            click_state_ = 10;
            here.click_consumed = send_mouse_event(EVT_DBL_CLICK, w, x, y, flags);
            here.type = EVT_DBL_CLICK;
        } else {
            here.click_consumed = send_mouse_event(EVT_CLICK, w, x, y, flags);
            here.type = EVT_CLICK;
        }
        uint32_t f = w->flags;
        // Only the deepest widget under the pointer takes the focus, and only if it is focusable,
        // not yet focused and not disabled.
        if (!child && (f & wflag::FOCUSABLE) && !(f & wflag::FOCUSED) && !(f & wflag::DISABLED)) set_focus_widget(w);
    }
    return here;
}

bool Delivery::dispatch_mouse_move(int32_t type, Widget* w, float x, float y, uint32_t flags, bool top) {
    // Until some widget is the hover, each level gets the move on the way down.
    if (!hover_) send_mouse_event(type, w, x, y, flags);
    bool consumed = false;
    if (Widget* child = child_at(w, x, y)) {
        consumed = dispatch_mouse_move(type, child, x - child->left, y - child->top, flags, false);
    } else {
        Widget* h = hover_;
        if (w != h) {
            if (h) {
                // Between related widgets (a parent, a child, a sibling) the
                // one left gets `over` with `away` and the one entered `over`.
                bool left_for_relative = ancestor(h, w);
                if (left_for_relative) {
                    send_mouse_event(type, h, last_x_, last_y_, flags | FLAG_AWAY);
                    if (h == captured_) h->flags |= wflag::LEFT_CAPTURE;
                }
                if (ancestor(w, h) || left_for_relative) {
                    w->flags &= ~wflag::LEFT_CAPTURE;
                    consumed = send_mouse_event(type, w, x, y, flags);
                }
            }
            hover_ = w;
        }
        last_x_ = x;
        last_y_ = y;
    }
    // ALL_OVER widgets take every move at their level unless a deeper one consumed it.
    if (!consumed && (w->flags & wflag::ALL_OVER)) consumed = send_mouse_event(type, w, x, y, flags);
    // Only the outermost call does this, so a captured widget that was left gets each move once.
    if (top && captured_) {
        uint32_t f = captured_->flags;
        if ((f & wflag::LEFT_CAPTURE) && (f & wflag::ALL_OVER)) {
            float cx = x, cy = y;
            to_widget_coords(captured_, cx, cy);
            send_mouse_event(type, captured_, cx, cy, flags);
        }
    }
    return consumed;
}

bool Delivery::dispatch_wheel(float steps, Widget* w, float x, float y, uint32_t flags) {
    bool consumed = false;
    // Deepest first, outward until one consumes; the steps go in the record's wheel field.
    if (Widget* child = child_at(w, x, y))
        consumed = dispatch_wheel(steps, child, x - child->left, y - child->top, flags);
    if (!consumed && has_face(w) && !inactive(w))
        consumed = call_awake(EVT_WHEEL, new_record(w, x, y, 0, steps), flags);
    return consumed;
}

void Delivery::advance_click_clock(int32_t ms) {
    // The clock runs only while a second click is awaited, and is capped at 800. A negative ms
    // adds nothing.
    if (click_state_ == 2 && click_clock_ < 800) click_clock_ = std::min(800, click_clock_ + std::max(0, ms));
}

void Delivery::window_changed() {
    // Forgetting the hover also means the next move sends `over` at every level again.
    hover_ = nullptr;
    captured_ = nullptr;
}

void Delivery::forget(Widget* w) {
    if (hover_ == w) hover_ = nullptr;
    if (captured_ == w) captured_ = nullptr;
    pressed_.erase(std::remove(pressed_.begin(), pressed_.end(), w), pressed_.end());
}

}  // namespace vyx::gui
