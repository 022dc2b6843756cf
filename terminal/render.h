// Rendering: widgets paint the screen buffer, which is written to the
// terminal as one frame of UTF-8 text with the fewest SGR changes between
// neighbouring cells.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/cell.h"
#include "terminal/screen.h"

namespace vyx::gui {

struct Widget;

struct TextStyle {
    uint32_t attrs = 0;  // copied into every cell written; may carry attr::ESCAPES, attr::NO_TEXT
    uint32_t para = 0;   // para_bit::...
    uint32_t fg = 0, bg = 0;
    CellArray* styled = nullptr;
    int32_t shift = 0;  // columns of every line scrolled out on the left (no wrapping)
};

// Screen cells, right and bottom exclusive.
struct ClipRect {
    int32_t left, top, right, bottom;
    bool empty() const { return right - left < 1 || bottom - top < 1; }
};

struct Extent {
    int32_t columns, lines;
};

ClipRect clip_to_parent(int32_t x, int32_t y, const Widget* w);
void fill_cells(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t bg);
// The widest line and the line count of the text wrapped at `wrap` (0: never).
Extent measure_wrapped(const Cell* text, int32_t wrap);
// The text's rectangle inside (x, y, width, height) for the paragraph bits.
ClipRect align_in_rect(const Cell* text, ClipRect rect, uint32_t para);
// Reads an SGR sequence after the ESC at text[pos] into the style cell's
// foreground, background and attributes; the characters consumed (0 when it
// is no CSI sequence).
struct TextCursor;
uint32_t parse_sgr_escape(const TextCursor& text, uint32_t pos, ScreenCell* style);
// Applies one SGR code; false for an unsupported code (nothing changed).
bool apply_sgr_code(ScreenCell* style, uint32_t code);
// Draws a text (or the style's styled cells) from x, y inside the clip.
void render_text(const Cell* text, int32_t x, int32_t y, ClipRect clip, const TextStyle& style);
void render_face(int32_t x, int32_t y, Widget* w, uint32_t attrs);
// As render_face, the face's text shown from its character `skip` on (a
// field scrolled to its caret).
void render_face_from(int32_t x, int32_t y, Widget* w, uint32_t attrs, uint32_t skip, int32_t shift = 0);
// The draw block's entry (the draw dialect installs it).
extern void (*draw_face)(int32_t x, int32_t y, Widget* w, ClipRect clip, uint32_t attrs);

void emit_color_sequence(std::string& out, uint32_t color, bool foreground);
const ScreenCell& emit_cell_attributes(std::string& out, const ScreenCell& previous, const ScreenCell& next);
// The frame being built (the output buffer).
std::string& frame_output();
// Builds the next frame into frame_output(): a whole frame when the terminal
// is not known to show the last one written, else only the runs of cells
// that changed since.
void build_frame();
// The terminal no longer shows the last frame (resized, switched screens):
// the next one is whole.
void forget_shown_frame();
// The terminal took a new size (columns wide): the next frame is whole, and
// starts where the terminal has put the top of the last one.
void frame_resized(int32_t columns);
void write_screen_buffer();
void flush_screen();

}  // namespace vyx::gui
