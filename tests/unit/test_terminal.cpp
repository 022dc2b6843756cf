// The terminal backend's drawing half: colours and measuring, widgets and
// windows, the renderer and the exact bytes of frames.
#include <regex>

#include "datatypes/point2d.h"
#include "terminal_fixture.h"
#include "vt_model.h"

using namespace vyx;
using namespace vyx::gui;
using vyx::test::captured;

namespace {
std::string spaces(int n) { return std::string(size_t(n), ' '); }
// Reads the first coordinate of a pair cell, so the tests can check the pairs that
// text_box_metrics answers.
float px(const Cell& c) { return point_detail::value(c.data1); }
float py(const Cell& c) { return point_detail::value(c.data2); }

// The frame without the renderer's own CSI sequences and line ends.
std::string text_of(const std::string& frame) {
    // Removes CSI sequences made of digits, ';' or '?' and ending in a letter, plus CR LF pairs
    // and lone CRs, so only the characters drawn are left. It is static so the pattern is compiled
    // once.
    static const std::regex csi("\033\\[[0-9;?]*[A-Za-z]|\r\n|\r");
    return std::regex_replace(frame, csi, "");
}
}  // namespace

// ---------------------------------------------------------------- colours and flags

TEST_F(TerminalTest, ColoursGoToTheNearestPaletteEntry) {
    // Pairs a tuple's source with what rgb_to_palette must give for it. The notes on the entries
    // give the reason for each choice.
    struct Case {
        const char* tuple;
        uint32_t cell;
    } cases[] = {
        {"255.0.0", 0x2000000 + 196},
        {"128.128.128", 0x2000000 + 244},  // the grey ramp is nearer than the cube
        {"0.0.0.255", 0},                  // fully transparent: the default colour
        {"0.1.11", 0x2000000 + 232},       // as far from cube 16 as from grey 232: grey
        {"255.255.255", 0x2000000 + 231},
        {"0.0.0", 0x2000000 + 16},
    };
    // Each tuple goes eval, then tuple_to_color, then rgb_to_palette. The tuple's text is streamed
    // on a failure so the case can be found.
    for (const Case& c : cases) {
        Cell t = eval(c.tuple);
        EXPECT_EQ(rgb_to_palette(tuple_to_color(&t)), c.cell) << c.tuple;
    }
    // tuple_to_color puts the first component in the low byte: 10.20.30 gives 0x0A, 0x14 and 0x1E
    // from the bottom up. A fourth component goes in the top byte.
    Cell t = eval("10.20.30");
    EXPECT_EQ(tuple_to_color(&t), 0x001E140Au);
    t = eval("1.2.3.4");
    EXPECT_EQ(tuple_to_color(&t), 0x04030201u);
}

// get_flags takes one word or a block of words and joins their bits. An integer gives no flags,
// and an unknown word throws VyxError. para_flags joins align, v-align and wrap? of a para object.
TEST_F(TerminalTest, FlagsAndParagraphBits) {
    Cell v = eval("'modal");
    EXPECT_EQ(get_flags(&v), 0x2000000u);
    v = eval("[all-over no-title]");
    EXPECT_EQ(get_flags(&v), 0x40000001u);
    v = eval("12");
    EXPECT_EQ(get_flags(&v), 0u);
    v = eval("'no-such-flag");
    EXPECT_THROW(get_flags(&v), VyxError);
    // origin, padding and scroll are set to none to show that para_flags reads only the three
    // alignment fields.
    v = eval("make object! [origin: padding: scroll: none align: 'center v-align: 'bottom wrap?: true]");
    EXPECT_EQ(para_flags(&v), 0x2Au);
    v = eval("make object! [align: 'right v-align: 'middle wrap?: false]");
    EXPECT_EQ(para_flags(&v), 0x5u);
}

// ---------------------------------------------------------------- measuring

TEST_F(TerminalTest, MeasureTextCountsColumnsLinesAndCharacters) {
    // For "ab^/cde", the result is the widest line ("cde", 3 columns). chars counts all six
    // characters, the newline included, and lines is 2.
    int32_t chars = 0, lines = 0;
    Cell s = eval("\"ab^/cde\"");
    EXPECT_EQ(measure_text(&s, 1000, &chars, &lines), 3);
    EXPECT_EQ(chars, 6);
    EXPECT_EQ(lines, 2);
    // A wide character that would end past the limit is not counted.
    s = eval("\"ab\u4E2D\"");
    // With a limit of 3, "ab" takes columns 0-1 and the wide character would end at column 4, so
    // measuring stops at 2 columns and 2 characters.
    EXPECT_EQ(measure_text(&s, 3, &chars, &lines), 2);
    EXPECT_EQ(chars, 2);
}

TEST_F(TerminalTest, TextBoxMetricsQueries) {
    Cell face = eval("make face [type: 'rich-text size: 10x5 text: \"ab^/cde\"]");
    // Rooted keeps the face and each answer reachable by the collector while text_box_metrics
    // allocates. The answer slot is reused by every query.
    collector::Rooted<2> r;
    r[0] = face;
    Cell arg = eval("2");
    // The query number picks what is answered from the same face. The expected values follow its
    // layout: "ab" on row 0 and "cde" on row 1, 3 columns wide and 2 lines tall, as query 3 shows.
    text_box_metrics(&r[0], &arg, 2, &r[1]);
    EXPECT_EQ(type_of(&r[1]), TYPE_FLOAT);
    EXPECT_EQ(cell_float(&r[1]), 1.0);
    text_box_metrics(&r[0], &arg, 3, &r[1]);
    EXPECT_EQ(px(r[1]), 3.0f);
    EXPECT_EQ(py(r[1]), 2.0f);
    text_box_metrics(&r[0], &arg, 4, &r[1]);
    EXPECT_EQ(int_of(r[1]), 2);
    text_box_metrics(&r[0], &arg, 0, &r[1]);  // the left edge of "b"
    EXPECT_EQ(px(r[1]), 1.0f);
    EXPECT_EQ(py(r[1]), 0.0f);
    text_box_metrics(&r[0], &arg, 6, &r[1]);  // the caret's lower corner after "b"
    EXPECT_EQ(px(r[1]), 2.0f);
    EXPECT_EQ(py(r[1]), 1.0f);
    arg = eval("1x1");
    text_box_metrics(&r[0], &arg, 1, &r[1]);
    EXPECT_EQ(int_of(r[1]), 5);
    arg = eval("9x9");  // past the end: query 5 answers the last index
    text_box_metrics(&r[0], &arg, 1, &r[1]);
    EXPECT_EQ(int_of(r[1]), 7);
    text_box_metrics(&r[0], &arg, 5, &r[1]);
    EXPECT_EQ(int_of(r[1]), 6);
}

// "abcd" wrapped at 3 columns becomes "abc" and "d": 3 columns, 2 lines.
TEST_F(TerminalTest, WrappedMeasureAndAlignment) {
    Cell s = eval("\"abcd\"");
    Extent e = measure_wrapped(&s, 3);
    EXPECT_EQ(e.columns, 3);
    EXPECT_EQ(e.lines, 2);
    struct Case {
        uint32_t para;
        int32_t dx, dy;
    } cases[] = {{0, 0, 0}, {para_bit::CENTER | para_bit::MIDDLE, 3, 1}, {para_bit::RIGHT | para_bit::BOTTOM, 6, 2}};
    for (const Case& c : cases) {
        // The rect reads as left 2, top 5, right 12, bottom 8, so it is 10 wide and 3 tall. With
        // no wrap bit the text is 4x1: centre gives (10-4)/2 = 3 and middle gives (3-1)/2 = 1;
        // right gives 10-4 = 6 and bottom gives 3-1 = 2.
        ClipRect at = align_in_rect(&s, {2, 5, 12, 8}, c.para);
        EXPECT_EQ(at.left, 2 + c.dx) << c.para;
        EXPECT_EQ(at.top, 5 + c.dy) << c.para;
    }
}

TEST_F(TerminalTest, RangeStylesStopAtTheEndOfTheRun) {
    // A run of 4 cells. A range that starts inside it is cut at cell 3, and a range that starts
    // past it changes nothing.
    CellArray* run = make_cell_array(4);
    set_range_bold(run, 2, 10);
    // 0x0000FF packs like 255.0.0 from tuple_to_color, so cell 0 gets the same palette entry as
    // the first colour case.
    set_range_font_color(run, 0, 1, 0x0000FF);
    set_range_italic(run, 7, 1);
    // Cell 1 lies in no range, so it keeps no attributes.
    EXPECT_EQ(cell_array_cells(run)[1].attrs, 0u);
    EXPECT_EQ(cell_array_cells(run)[3].attrs, attr::BOLD);
    EXPECT_EQ(cell_array_cells(run)[0].fg, 0x2000000u + 196);
    free_cell_array(run);
}

// ---------------------------------------------------------------- frames

TEST_F(TerminalTest, InlineFramesAndTheirPrefixes) {
    // A 12x3 window whose only child writes "Hello" from column 1 of row 1.
    window("make face [type: 'window size: 12x3 pane: reduce [make face [type: 'text offset: 1x1 size: 6x1 "
           "text: \"Hello\"]]]");
    // Each row ends at its last visible cell.
    std::string body = "\r\n Hello\r\n";
    // Before any frame, the output holds just the cursor hide from activating the window.
    EXPECT_EQ(captured, "\033[?25l");  // hidden once, when the window is activated
    // The first inline frame returns to column 0 and erases to the end of the screen before the
    // rows.
    EXPECT_EQ(frame(), "\r\033[0J" + body);
    // Later inline frames first go up 2 rows, from the last row of the 3-row window back to its
    // first, and draw over the previous frame.
    EXPECT_EQ(frame(), "\r\033[2A\033[0J" + body);
    // Full-screen rows are written whole: nothing cleared them.
    backend.full_screen = true;
    // Full screen starts at home. Each row is padded with blanks to the window's 12 columns
    // because no erase came before it.
    EXPECT_EQ(frame(), "\033[H            \r\n Hello      \r\n            ");
}

namespace {
// Declared ahead because expect_model_shows_buffer uses it, and its body follows the tests.
std::string color_name(uint32_t c);

// The model's cells of the UI's rows against the screen buffer's.
void expect_model_shows_buffer(vyx::test::VtModel& m, const std::string& step) {
    // Compares every cell of the buffer. SKIP cells (the second column of a wide character) must
    // be empty in the model. A masked cell shows '*', and code 0 shows as a space. Colours are
    // compared by color_name, and only the six style bits are compared.
    for (int32_t y = 0; y < screen.height; y++)
        for (int32_t x = 0; x < screen.width; x++) {
            const ScreenCell& c = *screen_cell(x, y);
            const auto& got = m.at(x, y);
            if (c.attrs & attr::SKIP) {
                EXPECT_EQ(got.code, 0u) << step << " at " << x << "," << y;
                continue;
            }
            uint32_t code = c.attrs & attr::MASKED ? '*' : c.code ? c.code : ' ';
            uint32_t attrs = c.attrs & (attr::BOLD | attr::DIM | attr::REVERSE | attr::UNDERLINE | attr::STRIKE |
                                        attr::ITALIC);
            EXPECT_EQ(got.code, code) << step << " at " << x << "," << y;
            EXPECT_EQ(got.fg, color_name(c.fg)) << step << " at " << x << "," << y;
            EXPECT_EQ(got.bg, color_name(c.bg)) << step << " at " << x << "," << y;
            EXPECT_EQ(got.attrs, attrs) << step << " at " << x << "," << y;
        }
}
}  // namespace

// Frames after the first write only the cells that changed: replayed into a
// terminal model one after another they must leave what a whole frame of the
// last state leaves, inline and full-screen, with wide characters, colours,
// a row as wide as the terminal, a hidden face and a moving caret.
TEST_F(TerminalTest, ChangedRunsReplayToTheWholeFrame) {
    // The whole scenario runs twice, inline and full-screen. 12 columns make face a exactly as
    // wide as the terminal.
    for (bool full_screen : {false, true}) {
        backend.full_screen = full_screen;
        terminal.columns = 12;
        Widget* win = window("make face [type: 'window size: 12x4 pane: reduce ["
                             "a: make face [type: 'text size: 12x1 text: \"hello world!\"] "
                             "b: make face [type: 'text offset: 0x1 size: 6x1 text: \"\u4E2D\u6587\" color: 255.0.0] "
                             "c: make face [type: 'text offset: 6x1 size: 6x1 text: \"abc\" "
                             "  font: make object! [color: 0.255.0]] "
                             "d: make face [type: 'field offset: 0x2 size: 10x1 text: \"typed\" color: 255.255.255] "
                             "e: make face [type: 'text offset: 0x3 size: 12x1 text: \"last\"]]]");
        // The model has more rows than the 4-row window, so rows past the UI must stay untouched.
        vyx::test::VtModel m(12, 6);
        captured.clear();
        m.feed(next_frame());
        expect_model_shows_buffer(m, "first");
        Widget* field = widget_of("d", *this);
        // most_bytes bounds each changed-runs frame once cursor show/hide is stripped. The
        // "nothing" step must write no bytes at all.
        struct Step {
            const char* name;
            const char* source;
            size_t most_bytes;
        } steps[] = {
            {"one word", "a/text: \"hello there!\"", 20},
            {"wide moved", "b/text: \"x\u4E2Dy\u6587\"", 40},
            {"colour", "b/color: 0.0.255", 60},
            {"emptied", "c/text: \"\"", 20},
            {"wide to the last column", "a/text: \"\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\"", 40},
            {"caret", "", 12},
            {"hidden", "", 40},
            {"caret moves", "d/text: \"ab\"", 24},
            {"nothing", "", 0},
            {"wide back to narrow", "a/text: \"hello world!\" e/text: \"\u4E2Dst\"", 40},
        };
        for (const Step& st : steps) {
            std::string name = std::string(full_screen ? "full-screen " : "inline ") + st.name;
            // The caret, hidden and nothing steps evaluate an empty source; their change, if any,
            // is made directly below.
            eval(st.source);
            if (std::string(st.name) == "caret") {
                field->flags |= wflag::CARET;
                set_focus_widget(field);
            } else if (std::string(st.name) == "hidden") {
                widget_of("c", *this)->flags |= wflag::HIDDEN;
            }
            std::string bytes = next_frame();
            // Cursor show/hide toggles with the caret, so it is left out of the byte budget.
            std::string plain = std::regex_replace(bytes, std::regex("\033\\[\\?25[hl]"), "");
            EXPECT_LE(plain.size(), st.most_bytes) << name << ": " << plain;
            m.feed(bytes);
            expect_model_shows_buffer(m, name);
            // The cursor must end on the caret when the focused widget has CARET. Otherwise it
            // ends on the last row, and its column is not checked.
            bool caret = backend.focused && (backend.focused->flags & wflag::CARET);
            if (caret) EXPECT_EQ(m.x, backend.caret_column) << name;
            EXPECT_EQ(m.y, caret ? backend.caret_row : screen.height - 1) << name;
        }
        // Replaying every changed-runs frame must match a model fed one whole frame of the final
        // state, cursor included.
        vyx::test::VtModel whole(12, 6);
        whole.feed(frame());
        for (int32_t y = 0; y < screen.height; y++)
            for (int32_t x = 0; x < 12; x++) EXPECT_EQ(m.at(x, y), whole.at(x, y)) << x << "," << y;
        EXPECT_EQ(m.x, whole.x);
        EXPECT_EQ(m.y, whole.y);
        (void)win;
        // Releasing the windows lets the second pass start from none.
        release_windows();
    }
}

TEST_F(TerminalTest, CellsWriteTheFewestChanges) {
    // emit_cell_attributes writes only the SGR needed to go from prev to the next cell and returns
    // the new state. Here that is dim, bold and the foreground.
    ScreenCell red_bold{'a', 0, 0x2000000 + 196, attr::BOLD | attr::DIM};
    std::string out;
    ScreenCell prev{};
    prev = emit_cell_attributes(out, prev, red_bold);
    EXPECT_EQ(out, "\033[2m\033[1m\033[38;5;196m");
    out.clear();
    prev = emit_cell_attributes(out, prev, red_bold);  // equal neighbours: nothing between them
    EXPECT_EQ(out, "");
    ScreenCell bold{'b', 0, 0x2000000 + 196, attr::BOLD};
    // Going from bold+dim to bold only needs SGR 22, but 22 clears both, so bold is written again.
    prev = emit_cell_attributes(out, prev, bold);  // SGR 22 also ends bold: bold comes back
    EXPECT_EQ(out, "\033[22m\033[1m");
    out.clear();
    emit_cell_attributes(out, ScreenCell{0, 0, 0, attr::BOLD | attr::DIM}, ScreenCell{0, 0, 0, attr::DIM});
    EXPECT_EQ(out, "\033[22m\033[2m");
    out.clear();
    // Leaving bold and the palette foreground for a default cell writes 22 and 39.
    emit_cell_attributes(out, bold, ScreenCell{});
    EXPECT_EQ(out, "\033[22m\033[39m");
    // Each colour maps to a foreground and a background sequence. Basic 10 and up are the bright
    // range (12 gives 92/102). The true-colour case reads red from bits 16-23, so 0x0A141E writes
    // 10;20;30.
    struct Case {
        uint32_t color;
        const char* fg;
        const char* bg;
    } colours[] = {{0, "\033[39m", "\033[49m"},
                   {basic_color(1), "\033[31m", "\033[41m"},
                   {basic_color(BASIC_RESET), "\033[0m", "\033[0m"},
                   {basic_color(12), "\033[92m", "\033[102m"},
                   {basic_color(16), "\033[96m", "\033[106m"},
                   {basic_color(17), "\033[97m", "\033[107m"},
                   {0x4000000 | 0x0A141E, "\033[38;2;10;20;30m", "\033[48;2;10;20;30m"}};
    for (const Case& c : colours) {
        out.clear();
        emit_color_sequence(out, c.color, true);
        EXPECT_EQ(out, c.fg);
        out.clear();
        emit_color_sequence(out, c.color, false);
        EXPECT_EQ(out, c.bg);
    }
}

TEST_F(TerminalTest, MaskedAndWideCellsAndTheLastRow) {
    window("make face [type: 'window size: 6x2 pane: reduce ["
           "make face [type: 'field offset: 0x0 size: 6x1 text: \"p\u4E2Dw\" flags: 'password] "
           "make face [type: 'text offset: 0x1 size: 6x1 text: \"x\u4E2Dy\" color: 255.0.0]]]");
    // The password field writes one '*' per character, three for "p中w". The red row writes "x中y"
    // plus 2 blanks to fill its 6 columns, because cells with a background are not trimmed. 49
    // then resets the background.
    std::string f = frame();
    EXPECT_EQ(f,
              "\r\033[0J***\r\n"
              "\033[48;5;196mx\u4E2Dy  \033[49m");
    // The wide character covers columns 1-2, so column 2 is its SKIP half.
    EXPECT_EQ(screen_cell(2, 1)->attrs, attr::SKIP);
}

// A sequence inside the text styles the characters after it and takes no cell, so 'b' is always at
// column 1.
TEST_F(TerminalTest, EscapeSequencesInsideText) {
    struct Case {
        const char* text;
        uint32_t fg_of_b;
    } cases[] = {
        {"a^[[31mb", basic_color(1)},
        {"a^[[41mb", 0},                // a background inside text shows nothing
        {"a^[[38;5;9mb", palette_color(9)},
        {"a^[[1;2;31mb", basic_color(1)},
        {"a^[[5Ab", 0},                 // cursor moves are dropped
    };
    for (const Case& c : cases) {
        window(std::string("make face [type: 'window size: 6x1 pane: reduce [make face [type: 'text size: 6x1 text: \"") +
               c.text + "\"]]]");
        std::string f = frame();
        // Only the first case checks that the SGR reaches the frame between 'a' and 'b'.
        if (&c == &cases[0]) {
            EXPECT_NE(f.find("a\033[31mb"), std::string::npos) << c.text;
        }
        EXPECT_EQ(screen_cell(1, 0)->code, uint32_t('b')) << c.text;
        EXPECT_EQ(screen_cell(1, 0)->fg, c.fg_of_b) << c.text;
        EXPECT_EQ(screen_cell(1, 0)->bg, 0u) << c.text;
    }
}

TEST_F(TerminalTest, HintShowsDimUntilThereIsText) {
    window("make face [type: 'window size: 8x1 pane: reduce [f: make face [type: 'field size: 8x1 "
           "options: [@hint \"name\"]]]]");
    // An empty field draws its hint dim, closed with 22. Once text is set, the hint is gone.
    EXPECT_EQ(frame(), "\r\033[0J\033[2mname\033[22m");
    eval("f/text: \"x\"");
    EXPECT_EQ(frame(), "\r\033[0Jx");
}

// Each text carries control characters. Since text_of removes the renderer's own sequences and
// line ends, any byte left below 0x20, or DEL, came from the text.
TEST_F(TerminalTest, ControlCharactersNeverReachTheTerminal) {
    const char* texts[] = {"a^[]52;c;eA==^Gb", "^[c", "x^Gy", "t^-t", "\u0085", "a^Mb", "^(7F)"};
    for (const char* text : texts) {
        window(std::string("make face [type: 'window size: 12x1 pane: reduce [make face [type: 'text "
                           "size: 12x1 text: \"") + text + "\"]]]");
        std::string shown = text_of(frame());
        for (size_t i = 0; i < shown.size(); i++) {
            unsigned char b = (unsigned char)shown[i];
            EXPECT_GE(b, 0x20) << text;
            EXPECT_NE(b, 0x7F) << text;
            // In UTF-8, 0xC2 followed by a byte below 0xA0 encodes a C1 control (U+0080-U+009F),
            // such as U+0085.
            if (b == 0xC2 && i + 1 < shown.size()) {
                EXPECT_GE((unsigned char)shown[i + 1], 0xA0) << text;
            }
        }
    }
    // The last window is the "^(7F)" one. Its cell keeps DEL, and the frame writes U+FFFD, which
    // is 3 bytes in UTF-8.
    EXPECT_EQ(screen_cell(0, 0)->code, 0x7Fu);  // kept in the buffer, shown as U+FFFD
    EXPECT_EQ(text_of(frame()).substr(0, 3), "\uFFFD");
}

// ---------------------------------------------------------------- geometry

TEST_F(TerminalTest, AlignmentAndClipping) {
    window("make face [type: 'window size: 20x6 pane: reduce ["
           "make face [type: 'text offset: 0x0 size: 10x3 text: \"abcd\" "
           "  para: make object! [align: 'center v-align: 'middle wrap?: false]] "
           "make face [type: 'panel offset: 12x0 size: 4x3 pane: reduce ["
           "  make face [type: 'text offset: 1x0 size: 9x1 text: \"123456789\"] "
           "  make face [type: 'panel offset: 0x1 size: 8x1 pane: reduce ["
           "    make face [type: 'text offset: 1x0 size: 8x1 text: \"ABCDEFGH\"]]]]]]]");
    frame();
    // Prints '.' for cells no face drew (code 0), so drawn blanks and untouched columns can be
    // told apart.
    auto row = [](int y) {
        std::string s;
        for (int x = 0; x < screen.width; x++) {
            uint32_t c = screen_cell(x, y)->code;
            s += c ? char(c) : '.';
        }
        return s;
    };
    // The outer panel covers columns 12-15. Its child starts at 13, so "123456789" keeps only
    // "123". Columns 10-11 and 16-19 are untouched.
    EXPECT_EQ(row(0), "          .. 123....");  // cut at the panel's right edge
    // dx 3, dy 1; the grandchild is clipped by its own parent only, not by the outer panel.
    EXPECT_EQ(row(1), "   abcd   .. ABCDEFG");
    EXPECT_EQ(row(2), "          ..    ....");
}

TEST_F(TerminalTest, HitTestHiddenChildrenAndFocus) {
    // Static because a lambda without captures must convert to the send_widget_event function
    // pointer.
    static int events;
    events = 0;
    auto saved = send_widget_event;
    send_widget_event = [](Widget*, int type, const void*) {
        if (type == EVT_FOCUS) events++;
    };
    Widget* win = realise(eval("make face [type: 'window size: 20x5 pane: reduce ["
                         "a: make face [offset: 0x0 size: 5x2] "
                         "b: make face [offset: 3x1 size: 5x2] "
                         "h: make face [offset: 10x0 size: 5x5 visible?: false text: \"hid\" pane: reduce ["
                         "  make face [type: 'text size: 2x1 text: \"in\"]]]]]"), nullptr);
    // The first window made holds the focus without an event.
    EXPECT_EQ(backend.focused, win);
    EXPECT_TRUE(has_focus(win));
    EXPECT_EQ(events, 0);
    activate_window(window_of(win));
    // (4,1) lies in both a and b; the later sibling b is the one found.
    EXPECT_EQ(child_at(win, 4, 1), widget_of("b", *this));
    EXPECT_EQ(child_at(win, 1, 0), widget_of("a", *this));
    // (11,1) is inside the invisible face h, which is not hit.
    EXPECT_EQ(child_at(win, 11, 1), nullptr);
    frame();
    // The invisible face and its child draw nothing on row 0.
    for (int x = 10; x < 15; x++) EXPECT_EQ(screen_cell(x, 0)->code, 0u);
    Widget* a = widget_of("a", *this);
    int before = events;
    set_focus_widget(a);
    EXPECT_EQ(events, before + 1);
    // The original sender is put back before the last checks, so later code does not count focus
    // events.
    send_widget_event = saved;
    EXPECT_FALSE(has_focus(win));
    EXPECT_TRUE(has_focus(a));
}

TEST_F(TerminalTest, InitialFocusGoesToTheFirstFocusable) {
    // Both faces are focusable, and the first one in pane order gets the focus when the window is
    // made.
    window("make face [type: 'window size: 20x5 pane: reduce ["
           "a: make face [size: 5x1 flags: 'focusable] b: make face [offset: 0x1 size: 5x1 flags: 'focusable]]]");
    EXPECT_EQ(backend.focused, widget_of("a", *this));
    EXPECT_FALSE(has_focus(widget_of("b", *this)));
}

TEST_F(TerminalTest, WindowBoundsAndTheScreenBuffer) {
    Widget* win = window("make face [type: 'window size: 10x4 pane: reduce ["
                         "make face [offset: 2x2 size: 12x4 pane: reduce [make face [offset: 0x0 size: 40x40]]]]]");
    WindowRecord* r = window_of(win);
    // The child at 2x2 of size 12x4 gives right 2+12 = 14 and bottom 2+4 = 6, past the window's
    // 10x4. The 40x40 grandchild is not counted.
    EXPECT_EQ(r->right, 14.0f);  // the direct child grows the bounds, its own child does not
    EXPECT_EQ(r->bottom, 6.0f);
    ensure_screen_buffer(r);
    ScreenCell* block = screen.cells;
    r->right = 8;
    ensure_screen_buffer(r);
    EXPECT_EQ(screen.cells, block);  // shrinking keeps the block
    EXPECT_EQ(screen.width, 8);
    r->bottom = 7;
    ensure_screen_buffer(r);
    EXPECT_EQ(screen.height, 7);
    // 8 columns by 7 rows need at least 56 cells.
    EXPECT_GE(screen.capacity, 56u);
    terminal.rows = 3;  // limited to the console
    ensure_screen_buffer(r);
    EXPECT_EQ(screen.height, 3);
    r->right = 0;  // an empty window writes no frame
    ensure_screen_buffer(r);
    EXPECT_EQ(screen.width, 0);
    captured.clear();
    write_screen_buffer();
    // With a width of 0, write_screen_buffer writes nothing.
    EXPECT_EQ(captured, "");
}

TEST_F(TerminalTest, OverlappingAWideCharacterKeepsTheRowWidth) {
    // The three wide characters fill columns 0-5. 'x' at 1 covers the first one's second half, and
    // 'y' at 4 covers the third one's first half. The halves left over become blanks, and the
    // second wide character at 2-3 stays whole.
    window("make face [type: 'window size: 6x1 pane: reduce ["
           "make face [type: 'text size: 6x1 text: \"\u4E2D\u4E2D\u4E2D\"] "
           "make face [type: 'text offset: 1x0 size: 1x1 text: \"x\"] "
           "make face [type: 'text offset: 4x0 size: 1x1 text: \"y\"]]]");
    // (The blank that ends the row is not written.)
    EXPECT_EQ(text_of(frame()), " x\u4E2Dy");
}

TEST_F(TerminalTest, CloseWindowActivatesTheLastOne) {
    // Each window made becomes active. Destroying the active one makes the remaining one active,
    // and releasing all leaves none.
    Widget* one = window("make face [type: 'window size: 4x1]");
    Widget* two = window("make face [type: 'window size: 4x1]");
    EXPECT_EQ(window_count(), 2u);
    EXPECT_EQ(backend.active, window_of(two));
    destroy_widget_tree(two);
    EXPECT_EQ(window_count(), 1u);
    EXPECT_EQ(backend.active, window_of(one));
    release_windows();
    EXPECT_EQ(window_count(), 0u);
    EXPECT_EQ(backend.active, nullptr);
}

TEST_F(TerminalTest, CursorAndModeSequences) {
    captured.clear();
    // Hide and show write only when the state changes, and a move of 0 rows writes nothing.
    hide_cursor();
    hide_cursor();
    show_cursor();
    show_cursor();
    cursor_down(0);
    cursor_down(3);
    EXPECT_EQ(captured, "\033[?25l\033[?25h\033[3B");
}

// Rendering under a collection at every allocation keeps every face, display
// string and cell array that a window holds.
using TerminalCollected = UnderCollections<TerminalTest>;
TEST_F(TerminalCollected, RenderingKeepsTheTreeAlive) {
    terminal.columns = 200;
    // Makes 100 one-column text faces. Those with i mod 10 = 1 get text none, from the if with no
    // else, and the rest show i mod 10.
    Widget* win = window("p: copy [] repeat i 100 [append p make face [type: 'text offset: 1x0 * (i - 1) "
                         "size: 1x1 text: if (remainder i 10) <> 1 [form remainder i 10]]] "
                         "make face [type: 'window size: 100x1 pane: p]");
    // Dropping p and recycling leaves the faces held only by the window.
    eval("p: none recycle");
    std::vector<Widget*> children;
    for_each_child(win, [&](Widget* c) { children.push_back(c); });
    // Children 0, 10, ... 90 are the textless ones, and each gets a one-character UI string "#".
    // Rooted keeps that string alive while it is built.
    for (size_t n = 0; n < children.size(); n += 10) {
        collector::Rooted<1> s;
        string::make_at(&s[0], 1);
        string::append_char(node_buffer(s[0].data2), '#');
        set_widget_ui(children[n], &s[0]);
    }
    for (int i = 0; i < 3; i++) eval("loop 50 [copy \"garbage\"] recycle");
    std::string shown = text_of(frame());
    std::string expected;
    for (int i = 0; i < 10; i++) expected += "#234567890";
    // Each group of ten reads "#" for i = 1, then "2".."9", then "0" for i = 10.
    EXPECT_EQ(shown, expected);
}

// ---------------------------------------------------------------- the terminal oracle

namespace {
// Short colour names for comparing with the terminal model. Palette colours are pN. Basic indices
// 0-7 are p0-p7, and 10 and up are p(i-2), so 12 becomes p10. Indices 8 and 9 are "d", like the
// default.
std::string color_name(uint32_t c) {
    char buf[16];
    switch (color_kind(c)) {
    case COLOR_PALETTE:
        std::snprintf(buf, sizeof buf, "p%u", c & 0xFF);
        return buf;
    case COLOR_BASIC: {
        uint32_t i = c & 0xFF;
        if (i < 8) std::snprintf(buf, sizeof buf, "p%u", i);
        else if (i >= 10) std::snprintf(buf, sizeof buf, "p%u", i - 2);
        else return "d";
        return buf;
    }
    case COLOR_TRUE:
        std::snprintf(buf, sizeof buf, "t%06X", c & 0xFFFFFF);
        return buf;
    default:
        return "d";
    }
}
}  // namespace

// Screens whose frames tests/tty/frames.py writes into tmux panes: with
// VYX_FRAME_DIR set, each screen leaves NAME.frame (the bytes), NAME.grid
// (the buffer's characters by row) and NAME.cells (each written cell's
// colours and attributes) there, and NAME.cursor where the cursor must end.
// The screen "diffed" is a whole frame followed by frames of changed runs.
TEST_F(TerminalTest, FramesForTheTerminalOracle) {
    struct Screen {
        const char* name;
        const char* source;
    } screens[] = {
        {"text", "make face [type: 'window size: 30x4 pane: reduce ["
                 "make face [type: 'text offset: 1x0 size: 12x1 text: \"plain text\"] "
                 "make face [type: 'text offset: 1x1 size: 12x2 text: \"on red^/two\" color: 200.0.0 "
                 "  font: make object! [color: 255.255.0]] "
                 "make face [type: 'text offset: 14x1 size: 15x3 text: \"mid\" color: 0.0.128 "
                 "  para: make object! [align: 'center v-align: 'middle wrap?: false]]]]"},
        {"escapes", "make face [type: 'window size: 40x3 pane: reduce ["
                    "make face [type: 'text size: 40x1 text: \"a^[[31mred^[[1mbold^[[22;4munder^[[0m end\"] "
                    "make face [type: 'text offset: 0x1 size: 40x1 text: \"^[[38;5;27mblue^[[3mit^[[23;7mrev^[[27;9ms\"] "
                    "make face [type: 'text offset: 0x2 size: 40x1 text: \"^[[96mcyan^[[97mwhite^[[2mdim^[[0m\"]]]"},
        {"wide", "make face [type: 'window size: 16x3 pane: reduce ["
                 "make face [type: 'text size: 16x1 text: \"\u4E2D\u6587 and \u65E5\u672C\"] "
                 "make face [type: 'text offset: 0x1 size: 8x1 text: \"\u4E2Dx\u4E2D\" color: 0.128.0] "
                 "make face [type: 'field offset: 0x2 size: 10x1 text: \"secret\" flags: 'password]]]"},
        {"big", "p: copy [] repeat y 60 [repeat x 20 [append p make face [type: 'text "
                "offset: 1x0 * (x - 1 * 10) + (0x1 * (y - 1)) size: 10x1 text: form x * y "
                "color: 12.0.0 * x + (0.4.0 * y) + (0.0.3 * (x + y))]]] "
                "make face [type: 'window size: 200x60 pane: p]"},
        {"caret", "make face [type: 'window size: 20x3 pane: reduce ["
                  "make face [type: 'field offset: 2x1 size: 10x1 text: \"typed\" color: 255.255.255]]]"},
        // A whole frame, then the frames of three changes, each only what changed.
        {"diffed", "make face [type: 'window size: 24x3 pane: reduce ["
                   "t1: make face [type: 'text size: 24x1 text: \"first frame\" color: 0.0.128] "
                   "t2: make face [type: 'text offset: 0x1 size: 10x1 text: \"\u4E2D\u6587 x\"] "
                   "t3: make face [type: 'text offset: 12x2 size: 12x1 text: \"right\" "
                   "  font: make object! [color: 255.255.0]]]]"},
    };
    // Without this directory each screen is still rendered and its text checked, but no files are
    // written.
    const char* dir = std::getenv("VYX_FRAME_DIR");
    for (const Screen& s : screens) {
        Widget* win = window(s.source);
        // A large terminal keeps ensure_screen_buffer from cutting any screen, the 200x60 one
        // included.
        terminal.columns = 300;
        terminal.rows = 100;
        // The field is the window's only child, so the loop leaves it in field. The caret at 7,1
        // is the field's offset 2 plus the 5 characters of "typed", on its row 1.
        if (std::string(s.name) == "caret") {
            Widget* field = nullptr;
            for_each_child(win, [&](Widget* c) { field = c; });
            field->flags |= wflag::CARET;
            set_focus_widget(field);
            backend.caret_column = 7;
            backend.caret_row = 1;
        }
        std::string bytes = frame();
        // The three changes each add a frame of changed runs after the whole one.
        if (std::string(s.name) == "diffed") {
            for (const char* change : {"t1/text: \"first change\"", "t2/text: \"a\u4E2Db\" t3/color: 0.128.0",
                                       "t1/color: none t3/text: \"\u65E5\u672C\""}) {
                eval(change);
                bytes += next_frame();
            }
        }
        ASSERT_FALSE(text_of(bytes).empty()) << s.name;
        std::string grid, cells;
        for (int32_t y = 0; y < screen.height; y++) {
            for (int32_t x = 0; x < screen.width; x++) {
                const ScreenCell& c = *screen_cell(x, y);
                // SKIP halves are left out so a wide character is listed once.
                if (c.attrs & attr::SKIP) continue;
                std::string ch;
                if (c.attrs & attr::MASKED) ch = "*";
                else if (c.code == 0) ch = " ";
                else {
                    // A one-character Vyx string converts the code point to UTF-8 through
                    // string::to_utf8. It is rooted while built.
                    collector::Rooted<1> one;
                    string::make_at(&one[0], 1);
                    string::append_char(node_buffer(one[0].data2), c.code);
                    ch = string::to_utf8(&one[0]);
                }
                grid += ch;
                char attrs[8];
                std::snprintf(attrs, sizeof attrs, "%X", c.attrs & (attr::BOLD | attr::DIM | attr::REVERSE |
                                                                    attr::UNDERLINE | attr::STRIKE | attr::ITALIC));
                cells += color_name(c.fg) + "," + color_name(c.bg) + "," + attrs + " ";
            }
            grid += "\n";
            cells += "\n";
        }
        // Where the cursor ends: on the caret, or after the last row.
        bool caret = backend.focused && (backend.focused->flags & wflag::CARET);
        // A whole frame leaves it after the last visible cell of the last row
        // (blanks are not written at a row's end); changed runs leave it on
        // the last row, its column unknown ("-").
        int32_t end = screen.width;
        // A cell counts as blank only without a background and without reverse, underline, strike,
        // mask or SKIP, since those show even on a space.
        auto blank = [](const ScreenCell& c) {
            return (c.code == 0 || c.code == ' ') && c.bg == 0 &&
                   !(c.attrs & (attr::REVERSE | attr::UNDERLINE | attr::STRIKE | attr::MASKED | attr::SKIP));
        };
        while (end > 0 && blank(*screen_cell(end - 1, screen.height - 1))) end--;
        // For "diffed" the last frame writes only changed runs, so the end column cannot be known.
        std::string column = std::string(s.name) == "diffed" ? "-" : std::to_string(end);
        std::string cursor = caret ? std::to_string(backend.caret_column) + " " + std::to_string(backend.caret_row)
                                   : column + " " + std::to_string(screen.height - 1);
        if (dir) {
            for (auto [ext, data] : {std::pair<const char*, std::string*>{".frame", &bytes}, {".grid", &grid},
                                     {".cells", &cells}, {".cursor", &cursor}}) {
                // Binary mode, so the frame's bytes are written unaltered.
                FILE* f = std::fopen((std::string(dir) + "/" + s.name + ext).c_str(), "wb");
                ASSERT_NE(f, nullptr);
                std::fwrite(data->data(), 1, data->size(), f);
                std::fclose(f);
            }
        }
        release_windows();
    }
}
