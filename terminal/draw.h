// The draw dialect on character cells: a face's `draw` block is read
// command by command; pen and fill colours, lines, boxes, triangles,
// ellipses, fonts, text and nested blocks draw into the screen buffer, every
// other command is read and checked and draws nothing. Rich-text ranges are
// applied to text cells here too.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "terminal/render.h"

namespace vyx::gui {

struct Widget;

struct DrawContext {
    Widget* target = nullptr;
    int32_t x = 0, y = 0;        // the face's top-left cell on the screen
    ClipRect clip{0, 0, 0, 0};   // every drawn cell lies inside it
    bool pen_on = true;
    uint32_t pen = 0;
    uint32_t fill = 0;
    bool fill_on = false;
    uint32_t text_color = 0;
    bool font_color = false;  // the text colour was set by `font`
    uint32_t attrs = 0;       // from the face renderer
};

// Draws the commands. Without a target (an image) the whole block is read
// and checked and nothing is drawn. Raises draw-invalid or draw-infinite
// unless system/view/silent? is on, when drawing just stops there.
void do_draw(DrawContext& ctx, const Cell* commands);

// Applies a rich-text ranges block to the cells of `text`, one cell a
// character (count in cell 0).
void apply_text_styles(CellArray* cells, const Cell* styles, const Cell* text);

// The styled cells of a rich-text face's text and `data` ranges, into
// `cells` (made or remade to the text's length); false, the cells left as
// they were, when the text is empty or `data` no block.
bool build_rich_text_cells(const Cell* face, CellArray** cells);
// The rich-text class: its update rebuilds the styled cells (class data),
// run once here.
void make_rich_text_widget(Widget* w);

// The face renderer's entry: draws the face's `draw` facet under a protected
// evaluation; an error is reported once until the facet changes.
void draw_face_block(int32_t x, int32_t y, Widget* w, ClipRect clip, uint32_t attrs);

}  // namespace vyx::gui
