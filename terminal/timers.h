// Face timers: one record per face with a `rate`, advanced by the event loop
// once a round by the milliseconds measured since the last round.
//
// A timer's callback may add or remove timers (an actor setting `rate`, or
// destroying its face): a round walks a snapshot of the list and skips a
// record removed meanwhile, so no record is used after it was released.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace vyx::gui {

struct Widget;

class Timers {
public:
    using Callback = void (*)(Widget* widget);

    explicit Timers(Callback fire) : fire_(fire) {}

    // A new timer for widget (it keeps any older one, which remove_timer
    // takes first from the end).
    void add_timer(Widget* widget, int32_t period_ms, bool one_shot = false);
    // Removes the last timer of widget; nothing when it has none.
    void remove_timer(Widget* widget);
    // Removes every timer of widget (its widget is gone).
    void remove_all(Widget* widget);
    // Adds step to every timer and fires those due, each at most once.
    void update(int32_t step_ms);

    size_t size() const { return list_.size(); }

private:
    struct Record {
        bool one_shot;
        bool stopped;
        bool removed;
        int32_t elapsed;
        int32_t period;
        Widget* widget;
    };
    Callback fire_;
    std::vector<std::shared_ptr<Record>> list_;
};

}  // namespace vyx::gui
