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
// Widgets are reached through WidgetTree, so this file knows nothing of
// their records. A widget that is destroyed is inactive at once and receives
// nothing more; its record lives until the end of the round (the tree frees
// it then, after calling forget), so pointers held during a dispatch stay
// good. An event refers to its record by a 32-bit number; a record read after
// its widget is gone gives no widget.
#pragma once
#include <cstdint>
#include <vector>

#include "terminal/input.h"

namespace vyx::term {

// Widget flag bits read or set here.
enum WidgetFlag : uint32_t {
    WF_HIDDEN = 0x20000,
    WF_INACTIVE = 0x40000,
    WF_ALL_OVER = 0x100000,
    WF_FOCUSABLE = 0x400000,
    WF_LEFT = 0x1000000,  // the pointer has left this captured widget
    WF_FOCUSED = 0x2000000,
};

struct EventRecord {
    uint32_t widget;  // the widget's serial number, 0 for none
    float x;
    float y;
    int32_t key;
    float wheel;
};

// What delivery needs of the widget tree.
class WidgetTree {
public:
    virtual ~WidgetTree() = default;
    virtual void* parent(void* w) = 0;
    virtual uint32_t flags(void* w) = 0;
    virtual void set_flags(void* w, uint32_t flags) = 0;
    virtual float offset_x(void* w) = 0;
    virtual float offset_y(void* w) = 0;
    // The child under a point relative to w, the last child first; null.
    virtual void* child_at(void* w, float x, float y) = 0;
    virtual bool has_face(void* w) = 0;
    // The widget class's own reaction to an event.
    virtual void react(void* w, int32_t type, const EventRecord& record) = 0;
    virtual void* focused() = 0;
    // Moves the focus to w (unfocus to the old widget, focus to w).
    virtual void focus(void* w) = 0;
    virtual void* active_window() = 0;
    // A number that names w for as long as it lives, never 0, and back.
    virtual uint32_t serial(void* w) = 0;
    virtual void* widget_of(uint32_t serial) = 0;
    // The terminal row the UI's first row stands on (mouse rows count from
    // it), and a cursor report of where the UI is placed.
    virtual int32_t origin_row() { return 0; }
    virtual void set_origin(int32_t row, int32_t column) { (void)row, (void)column; }
};

// Hands an event to the view engine; answers whether it was consumed.
class Awake {
public:
    virtual ~Awake() = default;
    virtual bool call(int32_t type, uint32_t record, uint32_t flags) = 0;
};

class Delivery : public InputSink {
public:
    Delivery(WidgetTree& tree, Awake& awake) : tree_(tree), awake_(awake) {}

    // Decoded input.
    void key(int32_t character, int32_t special) override;
    void mouse_button(int32_t type, float x, float y, uint32_t flags) override;
    void mouse_move(float x, float y, uint32_t flags) override;
    void wheel(float steps, float x, float y, uint32_t flags) override;
    void cursor_report(int32_t row, int32_t column) override { tree_.set_origin(row, column); }

    bool send_widget_event(int32_t type, void* w, uint32_t flags);
    bool send_value_event(int32_t type, void* w, int32_t value);
    // An event whose offset is a point (a resize's new size).
    bool send_point_event(int32_t type, void* w, float x, float y);
    bool send_mouse_event(int32_t type, void* w, float x, float y, uint32_t flags);
    bool send_key_event(void* w, int32_t character, int32_t special);

    void on_mouse_button(int32_t type, void* window, float x, float y, uint32_t flags);
    bool dispatch_mouse_move(int32_t type, void* w, float x, float y, uint32_t flags, bool top);
    bool dispatch_wheel(float steps, void* w, float x, float y, uint32_t flags);

    // b is on a's parent chain, or a and b share their parent.
    bool ancestor(void* a, void* b);
    void to_widget_coords(void* w, float& x, float& y);

    // The double-click clock, advanced by the event loop every round.
    void advance_click_clock(int32_t ms);
    int32_t click_state() const { return click_state_; }

    // The tree is about to free w: nothing here may refer to it any more.
    void forget(void* w);
    // Awake calls running now; the tree frees destroyed widgets only at 0.
    int32_t depth() const { return depth_; }

    // Records made so far: it changes whenever an event was sent.
    uint32_t events_made() const { return next_record_; }
    // The record an event refers to; null once it was overwritten.
    const EventRecord* record(uint32_t number) const;
    // The widget of a record, null once it is gone.
    void* record_widget(uint32_t number) const;

private:
    struct Level {
        int32_t type;
        bool click_consumed;
        bool consumed;
    };
    Level dispatch_mouse_button(int32_t type, void* w, float x, float y, uint32_t flags);
    // Keys go to the focused widget; when there is none, or it cannot take
    // them (disabled, hidden, or inside a container that is), to the active
    // window, so that Tab and Escape still reach the handlers.
    void* key_target();
    bool inactive(void* w) { return (tree_.flags(w) & WF_INACTIVE) != 0; }
    uint32_t new_record(void* w, float x, float y, int32_t key, float wheel);
    bool call_awake(int32_t type, uint32_t record, uint32_t flags);

    WidgetTree& tree_;
    Awake& awake_;
    void* hover_ = nullptr;
    float last_x_ = 0, last_y_ = 0;
    void* captured_ = nullptr;
    std::vector<void*> pressed_;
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

}  // namespace vyx::term
