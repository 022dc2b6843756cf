// A widget tree for delivery tests: widgets with names, offsets and sizes,
// an awake that records what reaches each face, and a way to destroy a
// widget that frees it at the end of the round as the real tree does.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "terminal/delivery.h"

namespace vyx::term::testing {

// x and y are offsets in the parent's space, and w and h are sizes; child_at tests hits against
// them. serial keys the widget in the tree's live map, and face is what has_face answers (true by
// default).
struct FakeWidget {
    std::string name;
    FakeWidget* parent = nullptr;
    std::vector<FakeWidget*> children;
    float x = 0, y = 0, w = 0, h = 0;
    uint32_t flags = 0;
    bool face = true;
    uint32_t serial = 0;
};

inline const char* event_name(int32_t type) {
    switch (type) {
    case EVT_DOWN: return "down";
    case EVT_UP: return "up";
    case EVT_MID_DOWN: return "mid-down";
    case EVT_MID_UP: return "mid-up";
    case EVT_ALT_DOWN: return "alt-down";
    case EVT_ALT_UP: return "alt-up";
    case EVT_CLICK: return "click";
    case EVT_DBL_CLICK: return "dbl-click";
    case EVT_WHEEL: return "wheel";
    case EVT_OVER: return "over";
    case EVT_KEY: return "key";
    case EVT_KEY_DOWN: return "key-down";
    case EVT_FOCUS: return "focus";
    case EVT_UNFOCUS: return "unfocus";
    case EVT_TIME: return "time";
    default: return "?";
    }
}

class FakeTree : public WidgetTree, public Awake {
public:
    // Built over this object as both its widget tree and its awake, so every query the delivery
    // makes comes back to the overrides below.
    Delivery delivery{*this, *this};
    // "name type" (plus " away" for the away flag) for every awake call.
    std::vector<std::string> log;
    // Each widget's own part, as "name type", collected through react.
    std::vector<std::string> reactions;
    // Run by awake for the named widget: answers whether it consumed the event.
    std::map<std::string, std::function<bool(int32_t type, uint32_t record, uint32_t flags)>> actors;

    // The tree owns each widget, keyed by a serial that starts at 1 and is never reused, so a
    // freed widget's serial finds nothing in widget_of. The first widget added becomes the active
    // window.
    FakeWidget* add(const std::string& name, FakeWidget* parent, float x, float y, float w, float h) {
        auto owned = std::make_unique<FakeWidget>();
        FakeWidget* fw = owned.get();
        fw->name = name;
        fw->parent = parent;
        fw->x = x, fw->y = y, fw->w = w, fw->h = h;
        fw->serial = next_serial_++;
        if (parent) parent->children.push_back(fw);
        live_[fw->serial] = std::move(owned);
        if (!window_) window_ = fw;
        return fw;
    }

    // Marks the widget and its children inactive now; frees them at the end
    // of the round.
    void destroy(FakeWidget* w) {
        // The widget is marked inactive at once but stays in memory until end_of_round. Children
        // are pushed before their parent, so doomed_ lists a subtree bottom-up.
        w->flags |= WF_INACTIVE;
        for (FakeWidget* c : w->children) destroy(c);
        doomed_.push_back(w);
        if (focused_ == w) focused_ = nullptr;
    }
    void end_of_round() {
        // While a delivery round is under way (depth not zero) nothing is freed, and the doomed
        // list waits for a later call.
        if (delivery.depth() != 0) return;
        for (FakeWidget* w : doomed_) {
            delivery.forget(w);
            FakeWidget* p = w->parent;
            // Only a surviving parent is unlinked from; a doomed parent's child list goes with it.
            if (p && std::find(doomed_.begin(), doomed_.end(), p) == doomed_.end()) {
                auto& sib = p->children;
                sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
            }
            if (window_ == w) window_ = nullptr;
        }
        // Dropping the owning pointers frees the widgets, after which widget_of answers null for
        // their serials.
        for (FakeWidget* w : doomed_) live_.erase(w->serial);
        doomed_.clear();
    }
    // Sets the focus silently, unlike focus(), which also moves WF_FOCUSED and logs the change.
    void set_focus(FakeWidget* w) { focused_ = w; }

    // WidgetTree
    void* parent(void* w) override { return fw(w)->parent; }
    uint32_t flags(void* w) override { return fw(w)->flags; }
    void set_flags(void* w, uint32_t f) override { fw(w)->flags = f; }
    float offset_x(void* w) override { return fw(w)->x; }
    float offset_y(void* w) override { return fw(w)->y; }
    // Children are searched last-added first, so a later overlapping sibling wins, and ranges are
    // half-open. For example, a child at x 2 with width 3 takes x 2 up to 4.99, while x 5 misses
    // it.
    void* child_at(void* w, float x, float y) override {
        auto& cs = fw(w)->children;
        for (auto it = cs.rbegin(); it != cs.rend(); ++it) {
            FakeWidget* c = *it;
            if (x >= c->x && x < c->x + c->w && y >= c->y && y < c->y + c->h) return c;
        }
        return nullptr;
    }
    bool has_face(void* w) override { return fw(w)->face; }
    void react(void* w, int32_t type, const EventRecord&) override {
        reactions.push_back(fw(w)->name + " " + event_name(type));
    }
    void* focused() override { return focused_; }
    // The "name focus" line goes into the same log as the awake calls, so tests see focus changes
    // in order with events. w is dereferenced, so it must not be null.
    void focus(void* w) override {
        if (focused_) focused_->flags &= ~uint32_t(WF_FOCUSED);
        focused_ = fw(w);
        focused_->flags |= WF_FOCUSED;
        log.push_back(focused_->name + " focus");
    }
    void* active_window() override { return window_; }
    uint32_t serial(void* w) override { return fw(w)->serial; }
    void* widget_of(uint32_t s) override {
        auto it = live_.find(s);
        return it == live_.end() ? nullptr : it->second.get();
    }

    // Awake
    bool call(int32_t type, uint32_t record, uint32_t flags) override {
        // record_widget gives null once a widget is gone, and such a call is logged as "(gone)".
        FakeWidget* w = fw(delivery.record_widget(record));
        std::string line = (w ? w->name : std::string("(gone)")) + " " + event_name(type);
        if (flags & FLAG_AWAY) line += " away";
        if (flags & FLAG_DOWN) line += " down";
        log.push_back(line);
        if (w) {
            auto it = actors.find(w->name);
            // The actor's answer decides whether the event counts as consumed; a gone widget or
            // one with no actor never consumes it.
            if (it != actors.end()) return it->second(type, record, flags);
        }
        return false;
    }

    // Leaves the log empty, so each call returns only what came since the last one.
    std::vector<std::string> take_log() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

private:
    static FakeWidget* fw(void* w) { return static_cast<FakeWidget*>(w); }
    std::map<uint32_t, std::unique_ptr<FakeWidget>> live_;
    std::vector<FakeWidget*> doomed_;
    FakeWidget* window_ = nullptr;
    FakeWidget* focused_ = nullptr;
    uint32_t next_serial_ = 1;
};

}  // namespace vyx::term::testing
