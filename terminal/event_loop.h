// The terminal event loop: rounds of about 33 ms while a view runs.
//
// Each round reads what standard input holds, waits on it for the rest of
// the frame, advances the face timers and the double-click clock by the
// milliseconds measured since the previous round, draws the screen and only
// then decodes the input gathered so far, so an event's effect shows in the
// next round. Loops nest (a modal window, `wait` while a view is live): every
// waiting loop raises a level counter, leaving a level lowers it, and a loop
// returns once the counter is back where it found it. Only the outermost
// loop sets the terminal up and gives it back.
#pragma once
#include <cstdint>

#include "terminal/delivery.h"
#include "terminal/input.h"
#include "terminal/timers.h"

namespace vyx::gui {

// What the screen code does for the loop; each may be left null.
struct LoopHooks {
    int (*window_count)() = nullptr;
    void (*begin_screen)() = nullptr;
    void (*end_screen)() = nullptr;
    void (*flush_screen)() = nullptr;
    void (*move_below_ui)() = nullptr;
    void (*release_windows)() = nullptr;
    // Whether the program asked for mouse events (read when an outermost
    // loop starts).
    bool (*mouse_wanted)() = nullptr;
    // The end of a round with no event being delivered: widgets destroyed
    // meanwhile may be freed now.
    void (*end_of_round)() = nullptr;
};

// CLOCK_MONOTONIC in milliseconds.
int64_t monotonic_ms();

class EventLoop {
public:
    static constexpr int32_t kFrameMs = 33;

    EventLoop(InputDecoder& decoder, Timers& timers, Delivery& delivery)
        : decoder_(decoder), timers_(timers), delivery_(delivery) {}

    // Runs rounds until the level is left (one round, without waiting, with
    // no_wait: it draws what changed and, when input is pending, handles
    // it). True when input was pending in the last round. The first loop
    // to run sets the terminal up; a blocking loop that sets it up gives it
    // back when it ends, and one that finds it set up by a no-wait round
    // leaves it so while windows stay open. A blocking loop whose input can
    // bring no key (no terminal, or it hung up) and that runs no timer
    // returns at once, saying so on standard error.
    bool do_events(bool no_wait);
    // The last window closed outside any loop (after a no-wait round): the
    // terminal is given back and the windows' state released.
    void windows_closed();
    // Leaves one level.
    void post_quit() { --level_; }
    // One round without waiting, when a view has the terminal.
    void wait_events();

    // Reads every byte standard input holds into the decoder (or drops them
    // when process is false); the count read. Only on a terminal: a pipe's
    // lines belong to the console.
    int poll_input(bool process);
    // Waits until input arrives or ms have passed.
    void wait_input(int32_t ms);

    int32_t level() const { return level_; }
    bool input_closed() const { return input_closed_; }

    LoopHooks hooks;
    int64_t (*clock_ms)() = monotonic_ms;

private:
    void check_input();
    // The terminal in the view's modes: set up, the GUI screen, mouse
    // reporting as the program asked; and all of it given back.
    void bring_up();
    void tear_down();
    // The last window closed outside a blocking loop: the terminal given
    // back when it is set up, and the windows' state released.
    void give_back();
    // No key can come and no timer runs (said once on standard error).
    bool no_keys_can_come();

    InputDecoder& decoder_;
    Timers& timers_;
    Delivery& delivery_;
    int32_t level_ = 0;
    int32_t running_ = 0;  // calls of do_events under way
    bool input_closed_ = false;
    bool input_tty_ = false;
    int64_t last_round_ = 0;
};

}  // namespace vyx::gui
