// A view for tests/tty/view_events.py to drive in tmux: a window whose one
// face shows the last event it got, over the real event loop, widgets and
// renderer. It runs only when VYX_TERMINAL_DRIVER is set (the tty check sets
// it); the unit suite skips it.
#include <cstdlib>

#include "terminal/backend.h"
#include "terminal/input_modes.h"
#include "terminal_fixture.h"

using namespace vyx;

TEST_F(TerminalTest, DriverShowsTheLastEvent) {
    if (!std::getenv("VYX_TERMINAL_DRIVER")) GTEST_SKIP() << "run by tests/tty/view_events.py";
    gui::output_sink = nullptr;
    gui::terminal.set_up = false;
    gui::Widget* win = window(R"(
        label: make face [type: 'text offset: 0x0 size: 40x1 text: "ready"]
        make face [type: 'window size: 40x2 pane: reduce [label]]
    )");
    eval(R"(
        ticked?: false
        system/view/awake: func [event /local k] [
            if event/type = 'time [
                unless ticked? [ticked?: true  print "tick from the timer"]
                return none
            ]
            k: event/key
            label/text: rejoin [
                form event/type " " either char? k [mold k] [form k] " " form event/offset " " mold event/flags
            ]
            if k = #"q" [quit]
            none
        ]
    )");
    term::Backend& b = term::start_gui_backend();
    b.loop.hooks.mouse_wanted = [] { return true; };
    // The label's text changed: draw it again (the native view operations
    // do this when a facet changes).
    b.loop.hooks.flush_screen = [] {
        gui::backend.dirty = true;
        gui::flush_screen();
    };
    b.timers.add_timer(win, 1500);
    b.loop.do_events(false);
}
