// Events as they reach real widgets, for delivery tests: an awake that
// records what reaches each face (by the face's text) and can answer for it,
// and a widget reaction that records the widget's own part.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datatypes/string.h"
#include "runtime/cells.h"
#include "terminal/delivery.h"

namespace vyx::test {

inline const char* event_name(int32_t type) {
    using namespace vyx::gui;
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

// A widget's name: its face's text, "(gone)" for none.
inline std::string widget_name(const vyx::gui::Widget* w) {
    using namespace vyx;
    const Cell* text = w ? gui::facet(&w->face, gui::words.text) : nullptr;
    if (!text || type_of(text) != TYPE_STRING) return w ? "(unnamed)" : "(gone)";
    return string::to_utf8(text);
}

struct Recorder : vyx::gui::Awake {
    vyx::gui::Delivery* delivery = nullptr;  // whose records the awake reads
    // "name type" (plus " away" and " down" for those flags) for every awake call.
    std::vector<std::string> log;
    // The widgets' own reactions, of the widgets watched.
    std::vector<std::string> reactions;
    // Run by awake for the named face: answers whether it consumed the event.
    std::map<std::string, std::function<bool(int32_t type, uint32_t record, uint32_t flags)>> actors;

    Recorder() { current = this; }
    ~Recorder() { current = nullptr; }

    bool call(int32_t type, uint32_t record, uint32_t flags) override {
        vyx::gui::Widget* w = delivery->record_widget(record);
        std::string name = widget_name(w);
        std::string line = name + " " + event_name(type);
        if (flags & vyx::gui::FLAG_AWAY) line += " away";
        if (flags & vyx::gui::FLAG_DOWN) line += " down";
        log.push_back(line);
        auto it = actors.find(name);
        return w && it != actors.end() && it->second(type, record, flags);
    }

    // The widget's own reaction is recorded in place of its class's.
    static void watch(vyx::gui::Widget* w) {
        w->event = [](vyx::gui::Widget* self, int type, const void*) {
            if (current) current->reactions.push_back(widget_name(self) + " " + event_name(type));
            return 0;
        };
    }

    std::vector<std::string> take_log() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    static inline Recorder* current = nullptr;
};

}  // namespace vyx::test
