#include "terminal/backend.h"

#include <memory>
#include <string>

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
#include "runtime/output.h"
#include "runtime/stack.h"
#include "terminal/modes.h"

namespace vyx::term {

namespace {

std::unique_ptr<Backend> the_backend;

void print_report(const std::string& text) {
    Cell* s = stack::push_slot();
    s->header = TYPE_UNSET;
    string::load(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), 0, s);
    run_print_hooks(s, true);
    stack::top--;
}

bool is_word_done(const Cell* v) {
    if (type_of(v) != TYPE_WORD) return false;
    return symbol::resolve(word::symbol_of(v)) == symbol::resolve(symbol::make("done"));
}

void fire_face_timer(void* widget) {
    if (the_backend) the_backend->delivery.send_widget_event(EVT_TIME, widget, 0);
}

void wait_events() {
    if (the_backend) the_backend->loop.wait_events();
}

constexpr Cell NONE{TYPE_NONE, 0, 0, 0};

}  // namespace

bool ViewAwake::call(int32_t type, uint32_t record, uint32_t flags) {
    const Cell* awake = system_object::field({"view", "awake"});
    if (!awake || type_of(awake) != TYPE_FUNCTION) return false;
    Cell fn = *awake;
    Cell event{TYPE_EVENT, uint32_t(type), record, flags};
    bool consumed = false;
    bool exit_pending = false;
    protect::Guard guard;
    bool ok = guard.run([&] {
        Cell* result = call::call_function(&fn, &event, 1);
        if (stack::thrown != 0) {
            stack::thrown = 0;
            exit_pending = true;
        } else {
            consumed = is_word_done(result);
        }
    });
    if (!ok) print_report(error::report(guard.error()));
    if (exit_pending && loop) loop->post_quit();
    return consumed;
}

Backend::Backend(WidgetTree& t, FaceSource& f)
    : tree(t), faces(f), timers(fire_face_timer), delivery(t, awake), loop(input, timers, delivery) {
    awake.loop = &loop;
}

Backend& start_backend(WidgetTree& tree, FaceSource& faces) {
    if (!the_backend) {
        the_backend = std::make_unique<Backend>(tree, faces);
        event::backend_field = read_event_field;
        vyx::pause_for_print = term::pause_for_print;
        vyx::resume_after_print = term::resume_after_print;
        natives::wait_events_hook = wait_events;
    }
    return *the_backend;
}

Backend* backend() { return the_backend.get(); }

void stop_backend() {
    event::backend_field = nullptr;
    vyx::pause_for_print = nullptr;
    vyx::resume_after_print = nullptr;
    natives::wait_events_hook = nullptr;
    the_backend.reset();
}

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
    if (!the_backend) return NONE;
    const EventRecord* r = the_backend->delivery.record(e->data2);
    uint32_t flags = e->data3;
    switch (field) {
    case event::F_FACE: {
        void* w = the_backend->delivery.record_widget(e->data2);
        Cell face = NONE;
        if (w && the_backend->faces.face_of(w, &face)) return face;
        return NONE;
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

}  // namespace vyx::term
