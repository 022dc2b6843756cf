// The terminal backend's live half, one per process: the input decoder, the
// face timers, event delivery and the event loop, joined to the view engine.
//
// start_backend (run by the backend's start-up) puts the pieces in place:
// `system/view/awake` receives the events, event! values read their fields
// from the delivery records, prints step around a live view, and `wait` runs
// a round of the loop while one is live.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/cell.h"
#include "terminal/delivery.h"
#include "terminal/event_loop.h"
#include "terminal/input.h"
#include "terminal/timers.h"

namespace vyx::gui {

// Calls `system/view/awake` with the event (through call_guarded below):
// answers whether the handlers consumed it.
class ViewAwake : public Awake {
public:
    bool call(int32_t type, uint32_t record, uint32_t flags) override;
};

// The backend's live half: what turns input and time into events. The
// windows and the screen's state are `backend`'s (widgets.h); the pointer's
// hover and capture are the delivery's alone.
struct Live {
    explicit Live(Awake& awake);
    InputDecoder input;
    Timers timers;
    Delivery delivery;
    EventLoop loop;
};

// Makes the process's backend (once; later calls return the one made) and
// installs its hooks: events go to `awake`, `system/view/awake` unless a
// test brings its own (what gui/init runs).
Live& start_backend(Awake* awake = nullptr);
// The live half, null before start_backend.
Live* live();
// Frees a widget, or, while an event is being delivered, disables it at once
// and frees it at the end of the round (a window leaves the window list at
// once either way). Its children are the caller's.
void release_widget(Widget* w);
// Takes the hooks out and ends the backend (tests: each brings its own awake).
void stop_backend();

// A field of a delivered event (the event! datatype's reader of backend
// events): face, offset, key, picked, flags; window and orientation none.
Cell read_event_field(const Cell* event, int field);

// The word of a special key code, none for a code with no word.
const char* special_key_name(int32_t code);

// Calls fn with one argument for the backend's own C++ callers (delivery,
// widget builders) under the one protected evaluation: an error is printed as
// an error report. A throw on its way past the backend (a halt going to the
// console) is held: the event loop leaves its level, nothing more is called,
// and the routine that entered the backend throws it on (pass_on_exit).
// True when the call ended normally, with its result in *result.
bool call_guarded(const Cell* fn, const Cell* arg, Cell* result);
// Throws a held exit on from the calling routine; true when there was one:
// the stacks are then cut back to its catcher and the routine returns at
// once, touching neither.
bool pass_on_exit();
// Prints an error report (of an actor or a widget's builder) as print does,
// above the view's UI.
void print_report(const std::string& text);

}  // namespace vyx::gui
