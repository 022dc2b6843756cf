/*
 * Runs the terminal view backend: one process-wide `Live` built by `start_backend` holds input,
 * timers, event delivery and the loop, and `stop_backend` tears it down. Starting it also installs
 * the runtime hooks and the loop hooks; stopping removes the runtime hooks. Script handlers are
 * called through `call_guarded`, which reports errors and holds a caught throw until
 * `pass_on_exit` raises it again. Widgets released while an event is being delivered are only
 * disabled and queued, then freed at the end of the round. `read_event_field` turns delivery
 * records into the values of event! fields.
 */
#include "terminal/backend.h"

#include <memory>
#include <string>
#include <vector>

#include "datatypes/error.h"
#include "datatypes/event.h"
#include "datatypes/float.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/system_object.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/natives.h"
#include "evaluator/protect.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/output.h"
#include "runtime/stack.h"
#include "terminal/input_modes.h"
#include "terminal/modes.h"
#include "terminal/render.h"
#include "terminal/widgets.h"

namespace vyx::gui {

namespace {

// Null while no backend runs; every hook below checks it before use.
std::unique_ptr<Live> the_live;

// False for any non-word; a word counts only when its resolved symbol equals that of `done`.
bool is_word_done(const Cell* v) {
    if (type_of(v) != TYPE_WORD) return false;
    return symbol::resolve(word::symbol_of(v)) == symbol::resolve(symbol::make("done"));
}

void fire_face_timer(Widget* widget) {
    if (the_live) the_live->delivery.send_widget_event(EVT_TIME, widget, 0);
}

void wait_events() {
    if (the_live) the_live->loop.wait_events();
}

constexpr Cell NONE{TYPE_NONE, 0, 0, 0};

}  // namespace

namespace {

// The throw held by call_guarded (value and name), a root while held.
Cell held_exit[2];
bool exit_is_held = false;

// Registered as a collector root callback; it marks the two cells only while a throw is held, so
// an old throw is not kept alive afterwards.
void mark_held_exit() {
    if (!exit_is_held) return;
    collector::mark_cell(&held_exit[0]);
    collector::mark_cell(&held_exit[1]);
}

}  // namespace

// True only when the call finished with neither an error nor a throw. While a throw is held it
// refuses every call, so the held exit cannot be overwritten.
bool call_guarded(const Cell* fn, const Cell* arg, Cell* result) {
    if (exit_is_held) return false;
    // A function-local static, so the root callback is registered once, on the first call.
    static const bool rooted = collector::add_gc_root_callback(mark_held_exit);
    (void)rooted;
    bool answered = false;
    protect::Guard guard;
    bool ok = guard.run([&] {
        if (Cell* out = call::call_fenced(fn, arg, 1, held_exit)) {
            *result = *out;
            answered = true;
        } else {
            // A null result from `call_fenced` means the throw was caught into `held_exit`.
            exit_is_held = true;
        }
    });
    // An error is printed here and never propagated to the caller.
    if (!ok) print_report(error::report(guard.error()));
    // The quit is posted only while the loop is running (level above 0), so the loop unwinds and
    // the held exit can be passed on.
    if (exit_is_held)
        if (the_live && the_live->loop.level() > 0) the_live->loop.post_quit();
    return ok && answered;
}

bool pass_on_exit() {
    if (!exit_is_held) return false;
    // The flag is cleared before the throw, so later guarded calls work again.
    exit_is_held = false;
    stack::throw_value(held_exit[0], held_exit[1], stack::EXIT_THROW);
    return true;
}

// Calls system/view/awake with an event! whose fields are the type, record and flags. A missing or
// non-function handler answers false, as does any result but the word `done`.
bool ViewAwake::call(int32_t type, uint32_t record, uint32_t flags) {
    const Cell* awake = system_object::field({"view", "awake"});
    if (!awake || type_of(awake) != TYPE_FUNCTION) return false;
    Cell fn = *awake;
    Cell event{TYPE_EVENT, uint32_t(type), record, flags};
    Cell result;
    return call_guarded(&fn, &event, &result) && is_word_done(&result);
}

// Face timers fire as `EVT_TIME` widget events.
Live::Live(Awake& awake) : timers(fire_face_timer), delivery(awake), loop(input, timers, delivery) {}

Live* live() { return the_live.get(); }

namespace {

// Widgets destroyed while an event is being delivered (an actor that closes
// its window, unviews its face or ends its timer): disabled at once, freed at
// the end of the round, when nothing holds them.
std::vector<Widget*> doomed;

// Does nothing while delivery depth is above 0. The list is swapped out first, so a free that
// releases further widgets queues them anew. All delivery and timer entries are dropped before any
// widget is freed.
void free_doomed() {
    if (!the_live || the_live->delivery.depth() > 0) return;
    std::vector<Widget*> now;
    now.swap(doomed);
    for (Widget* w : now) {
        the_live->delivery.forget(w);
        the_live->timers.remove_all(w);
    }
    for (Widget* w : now) free_widget(w);
}

}  // namespace

void release_widget(Widget* w) {
    if (is_window(w)) close_window(w);
    // Inside a delivery the widget may still be referenced, so it is disabled, its timers are
    // removed and it is queued for `free_doomed`.
    if (the_live && the_live->delivery.depth() > 0) {
        w->flags |= wflag::DISABLED;
        the_live->timers.remove_all(w);
        doomed.push_back(w);
        return;
    }
    if (the_live) {
        the_live->delivery.forget(w);
        the_live->timers.remove_all(w);
    }
    free_widget(w);
}

namespace {

bool mouse_wanted() {
    const Cell* v = system_object::field({"view", "platform", "mouse-event?"});
    return v && type_of(v) == TYPE_LOGIC && v->data1 != 0;
}

void deliver_widget_event(Widget* w, int type, const void*) {
    if (the_live) the_live->delivery.send_widget_event(type, w, 0);
}

// A resize with data carries two floats (width, height) and becomes a point event; every other
// type becomes a value event.
void deliver_to_face(Widget* w, int type, const void* data) {
    if (!the_live) return;
    if (type == EVT_RESIZE && data) {
        const float* size = static_cast<const float*>(data);
        the_live->delivery.send_point_event(type, w, size[0], size[1]);
        return;
    }
    the_live->delivery.send_value_event(type, w, 0);
}

// What the runtime calls into a live backend for: event! fields, prints
// and line reads stepping around the view, `wait`.
void set_runtime_hooks(bool on) {
    event::backend_field = on ? read_event_field : nullptr;
    vyx::pause_for_print = on ? pause_for_print : nullptr;
    vyx::resume_after_print = on ? resume_after_print : nullptr;
    vyx::pause_for_input = on ? pause_for_input : nullptr;
    vyx::resume_after_input = on ? resume_after_input : nullptr;
    natives::wait_events_hook = on ? wait_events : nullptr;
}

}  // namespace

// A second call returns the existing `Live` and ignores `awake`; a null `awake` uses the shared
// `ViewAwake`.
Live& start_backend(Awake* awake) {
    static ViewAwake view_awake;
    if (the_live) return *the_live;
    the_live = std::make_unique<Live>(awake ? *awake : view_awake);
    set_runtime_hooks(true);
    Live& b = *the_live;
    b.loop.hooks.window_count = [] { return int(window_count()); };
    b.loop.hooks.begin_screen = begin_screen;
    b.loop.hooks.end_screen = end_screen;
    b.loop.hooks.flush_screen = flush_screen;
    b.loop.hooks.move_below_ui = move_below_ui;
    b.loop.hooks.release_windows = release_windows;
    b.loop.hooks.end_of_round = free_doomed;
    b.loop.hooks.mouse_wanted = mouse_wanted;
    send_widget_event = deliver_widget_event;
    dispatch_to_face = deliver_to_face;
    return b;
}

void stop_backend() {
    // A held throw is dropped, not raised again.
    exit_is_held = false;
    set_runtime_hooks(false);
    the_live.reset();
}

// Codes count down from -20: -20 gives i = 0, "up", and -31 gives i = 11, "F1". -30 falls on the
// null entry; codes outside -20..-42 answer null.
const char* special_key_name(int32_t code) {
    static const char* const names[] = {
        "up",  "down", "right", "left", "end", "home", "insert", "delete", "page-up", "page-down", nullptr,
        "F1",  "F2",   "F3",    "F4",   "F5",  "F6",   "F7",     "F8",     "F9",      "F10",       "F11",
        "F12",
    };
    int32_t i = -20 - code;
    return i >= 0 && i < int32_t(sizeof names / sizeof *names) ? names[i] : nullptr;
}

Cell read_event_field(const Cell* e, int field) {
    if (!the_live) return NONE;
    // `data2` is the delivery record id and `data3` holds the flag bits.
    const EventRecord* r = the_live->delivery.record(e->data2);
    uint32_t flags = e->data3;
    switch (field) {
    case event::F_FACE: {
        Widget* w = the_live->delivery.record_widget(e->data2);
        return w && type_of(&w->face) == TYPE_OBJECT ? w->face : NONE;
    }
    case event::F_OFFSET: {
        Cell pair{TYPE_PAIR, 0, 0, 0};
        if (r) pair.data2 = uint32_t(int32_t(r->x)), pair.data3 = uint32_t(int32_t(r->y));
        return pair;
    }
    case event::F_KEY: {
        if (!r || r->key == 0) return NONE;
        if (flags & FLAG_SPECIAL) {
            const char* name = special_key_name(r->key);
            return name ? word::load(name) : NONE;
        }
        return Cell{TYPE_CHAR, 0, uint32_t(r->key), 0};
    }
    case event::F_PICKED: {
        Cell v{TYPE_INTEGER, 0, 0, 0};
        // A wheel event answers the wheel amount as a float; any other event answers the key code
        // as an integer.
        if (e->data1 == uint32_t(EVT_WHEEL)) {
            float_::make_at(&v, r ? double(r->wheel) : 0.0);
        } else if (r) {
            v.data2 = uint32_t(r->key);
        }
        return v;
    }
    case event::F_FLAGS: {
        static const struct {
            const char* name;
            uint32_t bit;
        } order[] = {{"away", FLAG_AWAY},         {"down", FLAG_DOWN},       {"mid-down", FLAG_MID_DOWN},
                     {"alt-down", FLAG_ALT_DOWN}, {"aux-down", FLAG_AUX_DOWN}, {"control", FLAG_CONTROL},
                     {"shift", FLAG_SHIFT},       {"alt", FLAG_ALT}};
        // The block sits in a stack slot so it stays reachable while `word::load` allocates; it is
        // copied out and the slot is popped.
        Cell* block = stack::push_slot();
        blk::make_at(block, 8);
        for (const auto& f : order) {
            if (!(flags & f.bit)) continue;
            Cell w = word::load(f.name);
            blk::append(block, &w);
        }
        Cell out = *block;
        stack::top--;
        return out;
    }
    default: return NONE;  // window, orientation
    }
}

void print_report(const std::string& text) {
    // The text is loaded into a stack slot, which keeps the string reachable while the print hooks
    // run; the slot is popped afterwards.
    Cell* s = stack::push_slot();
    s->header = TYPE_UNSET;
    string::load(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), 0, s);
    run_print_hooks(s, true);
    stack::top--;
}

}  // namespace vyx::gui
