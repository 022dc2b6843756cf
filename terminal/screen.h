// The screen buffer's cell and the cell arrays of images and rich text.
//
// One screen buffer of width x height cells is shared by every window: the
// active window's widget tree is rendered into it, then it is written to the
// terminal as one frame (render.h).
#pragma once
#include <cstdint>

namespace vyx::gui {

// A colour word carries its kind in the high byte.
enum ColorKind : uint32_t { COLOR_DEFAULT = 0, COLOR_BASIC = 1, COLOR_PALETTE = 2, COLOR_TRUE = 4 };
constexpr uint32_t color_kind(uint32_t color) { return color >> 24; }
constexpr uint32_t basic_color(uint32_t index) { return (COLOR_BASIC << 24) | index; }
constexpr uint32_t palette_color(uint32_t index) { return (COLOR_PALETTE << 24) | (index & 0xFF); }
// Basic colour indexes: 0-7 the standard colours, 8 a reset (SGR 0), 9 the
// default, 10-15 bright 0-5, 16 and 17 bright cyan and bright white.
constexpr uint32_t BASIC_RESET = 8, BASIC_DEFAULT = 9, BASIC_COUNT = 18;

// Cell attribute bits.
namespace attr {
constexpr uint32_t BLINK = 0x1, BOLD = 0x2, DIM = 0x4, REVERSE = 0x8, UNDERLINE = 0x10, STRIKE = 0x40,
                   ITALIC = 0x100, CONCEAL = 0x200;
// The second half of a wide character: never written.
constexpr uint32_t SKIP = 0x400;
// Written as "*".
constexpr uint32_t MASKED = 0x800;
// Render flags travelling in the same word: read escape sequences in text;
// do not draw the face's text.
constexpr uint32_t ESCAPES = 0x1000, NO_TEXT = 0x2000;
}  // namespace attr

struct ScreenCell {
    uint32_t code;  // code point; 0 shows as a space
    uint32_t bg;
    uint32_t fg;
    uint32_t attrs;
};
static_assert(sizeof(ScreenCell) == 16);

// A cell array: count + 1 cells in one block, the count in the first cell's
// code word, the cells after it.
using CellArray = ScreenCell;
CellArray* make_cell_array(uint32_t count);
inline uint32_t cell_array_count(const CellArray* a) { return a ? a[0].code : 0; }
inline ScreenCell* cell_array_cells(CellArray* a) { return a + 1; }
void free_cell_array(CellArray* a);

// The screen buffer (valid from the first flush to release_windows).
struct ScreenBuffer {
    ScreenCell* cells = nullptr;
    uint32_t capacity = 0;  // cells in the block
    int32_t width = 0, height = 0;
};
extern ScreenBuffer screen;

inline ScreenCell* screen_cell(int32_t x, int32_t y) { return screen.cells + y * screen.width + x; }
void clear_screen_buffer();
void free_screen_buffer();

}  // namespace vyx::gui
