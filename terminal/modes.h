// The terminal's output side: its state (set up or not, size, cursor), the
// one write primitive and the DEC private mode sequences.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vyx::gui {

struct TerminalState {
    bool set_up = false;        // the input modes are in force (the event loop's set-up)
    int32_t columns = 80, rows = 24;
    bool cursor_hidden = false;
    uint32_t reports_asked = 0;     // cursor position requests written so far
    uint32_t reports_answered = 0;  // and their answers read
};
extern TerminalState terminal;

// Writes the bytes to standard output in one go, after whatever the console
// has buffered, and only when standard output is a terminal. With a sink
// installed (tests, benchmarks) the bytes go to the sink instead.
void write_output(const char* bytes, size_t count);
inline void write_output(std::string_view s) { write_output(s.data(), s.size()); }
extern void (*output_sink)(const char* bytes, size_t count);

void set_private_mode(int n);
void reset_private_mode(int n);
void enter_alt_screen();
void leave_alt_screen();
void enable_mouse_tracking();
void disable_mouse_tracking();
// Each writes only when the cursor is not already in that state.
void hide_cursor();
void show_cursor();
void cursor_down(int n);

// Reads the terminal's size into `terminal`; 0, or -1 when it fell back to 80 x 24.
int console_size();

}  // namespace vyx::gui
