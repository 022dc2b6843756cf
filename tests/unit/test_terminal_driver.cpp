// A view for tests/tty/view_events.py to drive in tmux: a window whose one
// face shows the last event it got, over the real event loop, widgets and
// renderer. It runs only when VYX_TERMINAL_DRIVER is set (the tty check sets
// it); the unit suite skips it. bench/terminal_input.py runs it too:
// VYX_TERMINAL_DRIVER=idle has no timer, =rate10 a timer of 100 ms whose
// fires it writes to standard error when it ends after 5 s.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal/backend.h"
#include "terminal/input_modes.h"
#include "terminal_fixture.h"

using namespace vyx;

TEST_F(TerminalTest, DriverShowsTheLastEvent) {
    const char* mode = std::getenv("VYX_TERMINAL_DRIVER");
    if (!mode) GTEST_SKIP() << "run by tests/tty/view_events.py";
    gui::output_sink = nullptr;
    gui::terminal.set_up = false;
    gui::Widget* win = window(R"(
        label: make face [type: 'text offset: 0x0 size: 40x1 text: "ready"]
        make face [type: 'window size: 40x2 pane: reduce [label]]
    )");
    eval(R"(
        ticked?: false
        fires: 0
        quiet?: false
        system/view/awake: func [event /local k] [
            if event/type = 'time [
                fires: fires + 1
                unless any [ticked?  quiet?] [ticked?: true  print "tick from the timer"]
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
    gui::Live& b = gui::start_backend();
    b.loop.hooks.mouse_wanted = [] { return true; };
    // After an event the label's text may have changed: draw it again (the
    // native view operations do this when a facet changes).
    static gui::Live* running;
    static uint32_t drawn;
    static int64_t end;
    running = &b;
    drawn = 0;
    end = std::strcmp(mode, "rate10") == 0 ? gui::monotonic_ms() + 5000 : 0;
    b.loop.hooks.flush_screen = [] {
        if (running->delivery.events_made() != drawn) {
            drawn = running->delivery.events_made();
            gui::backend.dirty = true;
        }
        gui::flush_screen();
        if (end && gui::monotonic_ms() >= end) running->loop.post_quit();
    };
    if (std::strcmp(mode, "rate10") == 0) {
        eval("quiet?: true");
        b.timers.add_timer(win, 100);
    } else if (std::strcmp(mode, "idle") != 0) {
        b.timers.add_timer(win, 1500);
    }
    b.loop.do_events(false);
    if (end) std::fprintf(stderr, "fires %s\n", mold(eval("fires")).c_str());
}
