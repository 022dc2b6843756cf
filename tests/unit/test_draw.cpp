// The draw dialect on the screen buffer: what each drawing command leaves in
// the cells of a face, the clipping to the face, and rich-text cells.
#include <string>

#include "evaluator/protect.h"
#include "terminal/draw.h"
#include "terminal_fixture.h"

using namespace vyx;
using namespace vyx::gui;

namespace {

// A 30x10 window holding one base face at `at` whose draw block is `draw`.
std::string face_with(const std::string& at, const std::string& size, const std::string& draw) {
    // The base face is grey, and the tests below expect that grey as palette_color(244) wherever
    // nothing is drawn.
    return "make face [type: 'window size: 30x10 pane: reduce [make face [type: 'base offset: " + at +
           " size: " + size + " color: 128.128.128 draw: [" + draw + "]]]]";
}

// The text of the n cells starting at (x, y).
std::string row(int32_t x, int32_t y, int32_t n) { return vyx::test::screen_row(x, y, n); }

struct Span {
    // Starts inverted so the first match sets every bound; if nothing matches, count stays 0 and
    // right stays below left.
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1, count = 0;
};
// The cells holding code `cp`.
Span cells_with(uint32_t cp) {
    Span e;
    for (int32_t y = 0; y < screen.height; y++)
        for (int32_t x = 0; x < screen.width; x++)
            if (screen_cell(x, y)->code == cp) {
                e.left = std::min(e.left, x);
                e.top = std::min(e.top, y);
                e.right = std::max(e.right, x);
                e.bottom = std::max(e.bottom, y);
                e.count++;
            }
    return e;
}

}  // namespace

struct DrawTest : TerminalTest {
    // The window alone on the screen, rendered.
    void draw_window(const std::string& source) {
        // Clears earlier windows so that only this window's cells are on the screen.
        destroy_all_windows();
        window(source);
        frame();
        }
};

// The face starts at (1,1), so a box from 0x0 to 4x2 covers screen columns 1-5 and rows 1-3, with
// both end points included.
TEST_F(DrawTest, BoxFrameInPenColourOverTheFace) {
    draw_window(face_with("1x1", "10x5", "pen red box 0x0 4x2"));
    EXPECT_EQ(row(1, 1, 5), "┌───┐");
    EXPECT_EQ(row(1, 2, 5), "│   │");
    EXPECT_EQ(row(1, 3, 5), "└───┘");
    EXPECT_EQ(screen_cell(1, 1)->fg, palette_color(196));
    EXPECT_EQ(screen_cell(1, 1)->bg, palette_color(244));
    // Column 6 is still inside the face but past the box, so it stays blank.
    EXPECT_EQ(row(6, 1, 1), " ");
}

TEST_F(DrawTest, FilledShapesAndCircles) {
    // With pen off, the fill covers columns 0-3 and rows 0-1 but no frame is drawn: row 0 stays
    // blank and column 4 keeps the face colour.
    draw_window(face_with("0x0", "30x10", "fill-pen red pen off box 0x0 3x1"));
    EXPECT_EQ(row(0, 0, 4), "    ");
    EXPECT_EQ(screen_cell(3, 1)->bg, palette_color(196));
    EXPECT_EQ(screen_cell(4, 1)->bg, palette_color(244));

    draw_window(face_with("0x0", "30x10", "pen 0.0.255 circle 10x4 2 circle 20x4 0"));
    Span e = cells_with(0x2588);
    // Centred on column 10, the radius-2 circle spans columns 6-14 and rows 2-6. A cell from the
    // radius-0 circle at column 20 would widen the span, so that circle draws nothing.
    EXPECT_EQ(e.right - e.left + 1, 9);
    EXPECT_EQ(e.bottom - e.top + 1, 5);
    EXPECT_EQ(e.left, 6);
    EXPECT_EQ(screen_cell(14, 4)->fg, palette_color(21));

    // A filled triangle: every row between its edges is filled, no gaps.
    draw_window(face_with("0x0", "30x10", "pen off fill-pen red triangle 0x0 20x8 0x8"));
    for (int32_t y = 0; y < 8; y++) {
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < 30; x++)
            if (screen_cell(x, y)->bg == palette_color(196)) {
                if (first < 0) first = x;
                last = x;
            }
        ASSERT_EQ(first, 0) << y;
        for (int32_t x = first; x <= last; x++) EXPECT_EQ(screen_cell(x, y)->bg, palette_color(196)) << x << "," << y;
    }
}

// The face covers columns 10-19 and rows 2-6; the line, circle, text and the huge line all reach
// outside it.
TEST_F(DrawTest, EveryCellStaysInsideItsFace) {
    draw_window(face_with("10x2", "10x5",
                     "pen red line 0x0 30x0 circle 0x0 3 text 8x0 \"abc\" line -100000x-5 100000x90000"));
    EXPECT_EQ(screen_cell(10, 2)->code, 0x2588u);
    for (int32_t y = 0; y < screen.height; y++)
        for (int32_t x = 0; x < screen.width; x++) {
            bool inside = x >= 10 && x < 20 && y >= 2 && y < 7;
            if (!inside) {
                EXPECT_EQ(row(x, y, 1), " ") << x << "," << y;
            }
        }
    // "abc" starts at column 18, and the face edge cuts it after "ab".
    EXPECT_EQ(row(18, 2, 2), "ab");
}

TEST_F(DrawTest, TextColoursAndNestedState) {
    struct Case {
        const char* draw;
        uint32_t fg;
    } cases[] = {
        {"pen red pen off text 0x0 \"x\"", 0},
        {"font blue-font pen red text 0x0 \"x\"", palette_color(21)},
        {"push [pen 0.0.255] text 0x0 \"x\"", palette_color(21)},
        {"rotate 30 [pen red] clip 0x0 2x2 [pen 0.0.255] text 0x0 \"x\"", palette_color(21)},
    };
    eval("blue-font: make object! [color: 0.0.255]");
    for (const Case& c : cases) {
        draw_window(face_with("0x0", "10x5", c.draw));
            EXPECT_EQ(screen_cell(0, 0)->code, uint32_t('x')) << c.draw;
        EXPECT_EQ(screen_cell(0, 0)->fg, c.fg) << c.draw;
    }
    // Rotation leaves the box drawn as if unrotated.
    draw_window(face_with("0x0", "10x5", "rotate 30 [box 0x0 4x2]"));
    EXPECT_EQ(row(0, 0, 5), "┌───┐");
    EXPECT_EQ(row(0, 2, 5), "└───┘");
}

TEST_F(DrawTest, ABadCommandStopsDrawingAndKeepsWhatWasDrawn) {
    draw_window(face_with("0x0", "10x5", "pen red box 0x0 2x2 line 1x1 box 4x0 6x2"));
    EXPECT_EQ(row(0, 0, 3), "┌─┐");
    EXPECT_EQ(row(4, 0, 1), " ");

    // Below the renderer the error reaches the caller.
    Cell block = eval("[pen red line 1x1]");
    DrawContext ctx;
    protect::Guard guard;
    // run returns false because do_draw raised the error instead of printing it.
    EXPECT_FALSE(guard.run([&] { do_draw(ctx, &block); }));
    EXPECT_EQ(guard.error().id.entry, err::script_draw_invalid.entry);
    EXPECT_EQ(guard.error().id.category, err::script_draw_invalid.category);
}

TEST_F(DrawTest, RichTextCellsCarryTheirRanges) {
    Cell face = eval(
        "make face [type: 'rich-text size: 10x1 text: \"bold red\" "
        "data: [1x4 bold 6x3 255.0.0 backdrop 0.0.255 1x8 underline 8x9 italic]]");
    CellArray* cells = nullptr;
    ASSERT_TRUE(build_rich_text_cells(&face, &cells));
    // The ranges are a 1-based start and a length: 1x4 is cells 0-3, 6x3 is cells 5-7, 1x8 is all
    // 8 cells of "bold red", and 8x9 is cut to cell 7.
    ASSERT_EQ(cell_array_count(cells), 8u);
    ScreenCell* c = cell_array_cells(cells);
    EXPECT_EQ(c[0].attrs, attr::BOLD | attr::UNDERLINE);
    EXPECT_EQ(c[4].attrs, attr::UNDERLINE);
    EXPECT_EQ(c[5].fg, palette_color(196));
    EXPECT_EQ(c[5].bg, palette_color(21));
    EXPECT_EQ(c[7].attrs, attr::UNDERLINE | attr::ITALIC);  // a range past the end is cut
    free_cell_array(cells);
}

TEST_F(DrawTest, ARichTextFaceShowsItsStyledCells) {
    draw_window(
        "make face [type: 'window size: 20x2 pane: reduce [make face [type: 'rich-text size: 20x1 "
        "text: \"bold plain\" data: [1x4 bold 6x5 255.0.0]]]]");
    EXPECT_EQ(row(0, 0, 10), "bold plain");
    EXPECT_EQ(screen_cell(0, 0)->attrs & attr::BOLD, attr::BOLD);
    // Bold covers cells 0-3 only; 6x5 makes cells 5-9 red.
    EXPECT_EQ(screen_cell(5, 0)->attrs & attr::BOLD, 0u);
    EXPECT_EQ(screen_cell(5, 0)->fg, palette_color(196));
    // `text` of a rich-text face without a widget draws its cells all the same.
    eval("rt: make face [type: 'rich-text size: 5x1 text: \"ab\" data: [2x1 italic]]");
    draw_window(
        "make face [type: 'window size: 20x2 pane: reduce [make face [type: 'base size: 20x1 "
        "draw: [text 1x0 rt]]]]");
    EXPECT_EQ(row(1, 0, 2), "ab");
    // 2x1 italic is the text's second cell, and drawing at 1x0 puts it at screen column 2.
    EXPECT_EQ(screen_cell(2, 0)->attrs & attr::ITALIC, attr::ITALIC);
}
