// Event delivery: decoded input, timers and widget happenings become events
// for the view engine's `system/view/awake`.
//
// Mouse events go to the deepest widget under the pointer and then outward
// until one is consumed; the widget last under the pointer (hover) gets
// `over` with `away` when the pointer leaves it; the widget pressed keeps the
// pointer (capture) until the release; a press and release on the same
// widget chain is a click, a second one soon after a double click. Keys go to
// the focused widget (or, when it cannot take them, its window): `key-down`,
// then `key`, then the widget's own reaction.
//
// A widget that is destroyed is inactive at once and receives nothing more;
// its record lives until the end of the round (the backend frees it then,
// after calling forget), so pointers held during a dispatch stay good. An
// event refers to its widget by the widget's id; a record read after its
// widget is gone gives no widget.
#pragma once
#include <cstdint>
#include <vector>

#include "terminal/input.h"
#include "terminal/widgets.h"

namespace vyx::gui {

struct EventRecord {
    uint32_t widget;  // the widget's id, 0 for none
    float x;
    float y;
    int32_t key;
    float wheel;
};

// Hands an event to the view engine; answers whether it was consumed.
class Awake {
public:
    virtual ~Awake() = default;
    virtual bool call(int32_t type, uint32_t record, uint32_t flags) = 0;
};

class Delivery : public InputSink {
public:
    explicit Delivery(Awake& awake) : awake_(awake) {}

    // Decoded input.
    void key(int32_t character, int32_t special, bool alt) override;
    void mouse_button(int32_t type, float x, float y, uint32_t flags) override;
    void mouse_move(float x, float y, uint32_t flags) override;
    void wheel(float steps, float x, float y, uint32_t flags) override;
    void cursor_report(int32_t row, int32_t column) override { set_inline_origin(row, column); }

    bool send_widget_event(int32_t type, Widget* w, uint32_t flags);
    bool send_value_event(int32_t type, Widget* w, int32_t value);
    // An event whose offset is a point (a resize's new size).
    bool send_point_event(int32_t type, Widget* w, float x, float y);
    bool send_mouse_event(int32_t type, Widget* w, float x, float y, uint32_t flags);
    // A key typed with Alt reaches the handlers with the alt flag; the
    // widget itself does not take it (a field types no letter for Alt+x).
    bool send_key_event(Widget* w, int32_t character, int32_t special, bool alt = false);

    void on_mouse_button(int32_t type, Widget* window, float x, float y, uint32_t flags);
    bool dispatch_mouse_move(int32_t type, Widget* w, float x, float y, uint32_t flags, bool top);
    bool dispatch_wheel(float steps, Widget* w, float x, float y, uint32_t flags);

    // b is on a's parent chain, or a and b share their parent.
    bool ancestor(Widget* a, Widget* b);
    void to_widget_coords(Widget* w, float& x, float& y);

    // The double-click clock, advanced by the event loop every round.
    void advance_click_clock(int32_t ms);
    int32_t click_state() const { return click_state_; }

    // w is about to be freed: nothing here may refer to it any more.
    void forget(Widget* w);
    // Another window gets the events now: the widget under the pointer and
    // the captured one were the old window's, and neither may get the new
    // window's moves and releases.
    void window_changed();
    // Awake calls running now; destroyed widgets are freed only at 0.
    int32_t depth() const { return depth_; }

    // Records made so far: it changes whenever an event was sent.
    uint32_t events_made() const { return next_record_; }
    // The record an event refers to; null once it was overwritten.
    const EventRecord* record(uint32_t number) const;
    // The widget of a record, null once it is gone.
    Widget* record_widget(uint32_t number) const;

private:
    struct Level {
        int32_t type;
        bool click_consumed;
        bool consumed;
    };
    Level dispatch_mouse_button(int32_t type, Widget* w, float x, float y, uint32_t flags);
    // Keys go to the focused widget; when there is none, or it cannot take
    // them (disabled, hidden, or inside a container that is), to the active
    // window, so that Tab and Escape still reach the handlers.
    Widget* key_target();
    static bool inactive(const Widget* w) { return (w->flags & wflag::DISABLED) != 0; }
    uint32_t new_record(Widget* w, float x, float y, int32_t key, float wheel);
    bool call_awake(int32_t type, uint32_t record, uint32_t flags);

    Awake& awake_;
    Widget* hover_ = nullptr;
    float last_x_ = 0, last_y_ = 0;
    Widget* captured_ = nullptr;
    std::vector<Widget*> pressed_;
    int32_t click_state_ = 0;
    int32_t click_clock_ = 0;
    int32_t depth_ = 0;

    static constexpr uint32_t kRecords = 256;
    struct Slot {
        uint32_t number = 0;
        EventRecord record{};
    };
    Slot records_[kRecords];
    uint32_t next_record_ = 1;
};

}  // namespace vyx::gui
