// Colours, face flags, paragraph bits, text measuring and the rich-text
// queries and range styles, shared by the widgets, the renderer and draw.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "terminal/screen.h"

namespace vyx::gui {

// A tuple! as a colour word: bytes R, G, B, A from low to high (A = 0 for a
// 3-byte tuple, 255 fully transparent).
uint32_t tuple_to_color(const Cell* tuple);
// The colour of a font!'s `color` when it is a tuple!, else 0.
uint32_t face_color(const Cell* font);
// A pair! cell turned into a point2D! in place.
void pair_to_point2d(Cell* cell);
// Face flag bits of a `flags` facet: 0 for anything but a word or a block;
// a word not in the table raises script/invalid-arg.
uint32_t get_flags(const Cell* flags);
namespace face_flag {
constexpr uint32_t ALL_OVER = 0x1, FOCUSABLE = 0x2, TRI_STATE = 0x20000, SCROLLABLE = 0x40000,
                   PASSWORD = 0x80000, NO_SYNC = 0x100000, FULLSCREEN = 0x200000, POPUP = 0x1000000,
                   MODAL = 0x2000000, RESIZE = 0x4000000, NO_BUTTONS = 0x8000000, NO_MAX = 0x10000000,
                   NO_MIN = 0x20000000, NO_TITLE = 0x40000000, NO_BORDER = 0x80000000;
}
void init_flag_words();
// Paragraph bits of a para!: align right 0x1, centre 0x2, v-align middle
// 0x4, bottom 0x8, wrap? 0x20.
namespace para_bit {
constexpr uint32_t RIGHT = 0x1, CENTER = 0x2, MIDDLE = 0x4, BOTTOM = 0x8, WRAP = 0x20;
}
uint32_t para_flags(const Cell* para);
// The nearest entry of the 256-colour palette as a cell colour (0 for a
// fully transparent colour).
uint32_t rgb_to_palette(uint32_t color);
int char_columns(uint32_t cp);

// Walks the characters of a string! from its position.
struct TextCursor {
    const uint8_t* data = nullptr;
    uint32_t unit = 1, pos = 0, end = 0;
    explicit TextCursor(const Cell* str);
    TextCursor(const ScreenCell* cells, uint32_t count);  // over styled cells
    const ScreenCell* cells = nullptr;
    bool more() const { return pos < end; }
    uint32_t peek() const {
        if (cells) return cells[pos].code;
        return unit == 1 ? data[pos] : unit == 2 ? reinterpret_cast<const uint16_t*>(data)[pos]
                                                 : reinterpret_cast<const uint32_t*>(data)[pos];
    }
    uint32_t at(uint32_t i) const {
        TextCursor c = *this;
        c.pos = i;
        return c.peek();
    }
};

// The widest line in columns; the characters walked and the lines into the
// places given.
int32_t measure_text(const Cell* str, int32_t limit, int32_t* chars, int32_t* lines);
int32_t adjust_utf16_count(const Cell* str, int32_t start, int32_t count, int32_t delta);
// A rich-text face's caret and character queries; the result into `out`.
Cell* text_box_metrics(const Cell* face, const Cell* argument, int query, Cell* out);
// Marks the face's `para` facet as changed.
void update_para(const Cell* face, uint32_t flags);
// The value of the handle! in a font's state block, or 0; and its release.
uint32_t font_state_handle(const Cell* font);
void release_font_state(Cell* font);

// Range styles over a cell run (count in cell 0).
void set_range_font_color(CellArray* run, int32_t start, int32_t length, uint32_t color);
void set_range_backdrop(CellArray* run, int32_t start, int32_t length, uint32_t color);
void set_range_bold(CellArray* run, int32_t start, int32_t length);
void set_range_italic(CellArray* run, int32_t start, int32_t length);
void set_range_underline(CellArray* run, int32_t start, int32_t length);
void set_range_strike(CellArray* run, int32_t start, int32_t length);
// Borders, font names and sizes have no form on character cells.
inline void set_range_border(CellArray*, int32_t, int32_t, uint32_t) {}

void zero_fill(void* memory, uint32_t bytes);

}  // namespace vyx::gui
