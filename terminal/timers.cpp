#include "terminal/timers.h"

namespace vyx::gui {

void Timers::add_timer(Widget* widget, int32_t period_ms, bool one_shot) {
    list_.push_back(std::make_shared<Record>(Record{one_shot, false, false, 0, period_ms, widget}));
}

void Timers::remove_timer(Widget* widget) {
    for (size_t i = list_.size(); i-- > 0;) {
        if (list_[i]->widget == widget) {
            list_[i]->removed = true;
            list_.erase(list_.begin() + ptrdiff_t(i));
            return;
        }
    }
}

void Timers::remove_all(Widget* widget) {
    for (size_t i = list_.size(); i-- > 0;) {
        if (list_[i]->widget == widget) {
            list_[i]->removed = true;
            list_.erase(list_.begin() + ptrdiff_t(i));
        }
    }
}

void Timers::update(int32_t step_ms) {
    // Records stay alive through the snapshot even when a callback removes
    // them from the list; a removed one is skipped.
    std::vector<std::shared_ptr<Record>> round = list_;
    for (auto& r : round) {
        if (r->removed) continue;
        r->elapsed += step_ms;
        if (r->stopped || r->elapsed < r->period) continue;
        r->elapsed = 0;
        r->stopped = r->one_shot;
        fire_(r->widget);
    }
}

}  // namespace vyx::gui
