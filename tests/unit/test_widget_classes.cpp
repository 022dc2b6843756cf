// Widget classes below the language: a field's editing at its caret, a text
// list's selection and scrolling, the group box's frame and the focus shown
// by buttons. The builders of the library are not loaded here.
#include <vector>

#include "datatypes/string.h"
#include "terminal/classes.h"
#include "terminal/delivery.h"
#include "terminal_fixture.h"

using namespace vyx;
using namespace vyx::gui;

namespace {

int key(Widget* w, int32_t k) {
    gui::EventRecord r{w->id, 0, 0, k, 0};
    return w->event(w, EVT_KEY, &r);
}

void click(Widget* w, float x, float y) {
    gui::EventRecord r{w->id, x, y, 0, 0};
    w->event(w, EVT_CLICK, &r);
}

std::string text_of_face(InterpTest& t, const char* word) {
    Cell text = t.eval(std::string(word) + "/text");
    return type_of(&text) == TYPE_STRING ? string::to_utf8(&text) : "<none>";
}

std::string row_text(int row, int width) { return vyx::test::screen_row(0, row, width); }

constexpr int32_t LEFT = -23, RIGHT = -22, UP = -20, DOWN = -21;

}  // namespace

TEST_F(TerminalTest, FieldEditsItsTextAtTheCaret) {
    struct Case {
        const char* text;  // Vyx source of the starting text
        int width;
        std::vector<int32_t> keys;
        const char* after;
        int index, column;
    } cases[] = {
        {"\"ab\"", 10, {8}, "a", 1, 1},                        // the caret starts behind the text
        {"\"ab\"", 10, {2, 2, 2, 8, LEFT}, "ab", 0, 0},        // nothing before the caret's start
        {"\"ab\"", 10, {6, RIGHT}, "ab", 2, 2},                // nothing after its end
        {"\"ac\"", 10, {LEFT, 'b'}, "abc", 2, 2},              // inserted at the caret
        {"\"abc\"", 3, {'d'}, "abc", 3, 3},                    // a full field drops the key
        {"\"ab\"", 4, {0x4E2D, 'x'}, "ab\u4E2D", 3, 4},        // a wide character takes two cells
        {"\"ab\"", 3, {0x4E2D}, "ab", 2, 2},                   // and needs both free
        {"\"a\u4E2Db\"", 10, {2, 8}, "ab", 1, 1},              // removing it frees both
        {"\"a\u4E2Db\"", 10, {2, 2, 6}, "a\u4E2Db", 2, 3},     // moving over it moves two columns
        {"none", 10, {'x', 'y'}, "xy", 2, 2},                  // a text that is no string starts empty
        {"\"ab\"", 10, {9, 13, 0, 10, UP}, "ab", 2, 2},        // Tab, Enter, line feed and arrows insert nothing
        {"\"abcdefghijkl\"", 5, {}, "abcdefghijkl", 5, 5},     // only what fits counts at the start
    };
    for (const Case& c : cases) {
        Widget* win = window(std::string("make face [type: 'window size: 12x2 pane: reduce [f: make face [type: 'field "
                                         "size: ") + std::to_string(c.width) + "x1 text: " + c.text + "]]]");
        Widget* f = widget_of("f", *this);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->flags & wflag::CARET);
        for (int32_t k : c.keys) key(f, k);
        auto* caret = reinterpret_cast<Caret*>(f->class_data);
        EXPECT_EQ(text_of_face(*this, "f"), c.after) << c.text;
        EXPECT_EQ(caret->index, c.index) << c.text;
        EXPECT_EQ(caret->column, c.column) << c.text;
        destroy_widget_tree(win);
    }
}

TEST_F(TerminalTest, FieldKeysMarkTheScreenExceptTabAndEnter) {
    window("make face [type: 'window size: 12x2 pane: reduce [f: make face [type: 'field size: 10x1 text: \"ab\"]]]");
    Widget* f = widget_of("f", *this);
    for (int32_t k : {9, 13}) {
        backend.dirty = false;
        key(f, k);
        EXPECT_FALSE(backend.dirty) << k;
    }
    key(f, LEFT);
    EXPECT_TRUE(backend.dirty);
}

TEST_F(TerminalTest, FieldClickPutsTheCaretBeforeTheCharacterUnderIt) {
    window("make face [type: 'window size: 12x2 pane: reduce [f: make face [type: 'field size: 10x1 text: \"a\u4E2Db\"]]]");
    Widget* f = widget_of("f", *this);
    auto* caret = reinterpret_cast<Caret*>(f->class_data);
    struct Case {
        float x;
        int index, column;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 2, 3}, {9, 3, 4}};
    for (const Case& c : cases) {
        click(f, c.x, 0);
        EXPECT_EQ(caret->index, c.index) << c.x;
        EXPECT_EQ(caret->column, c.column) << c.x;
    }
}

TEST_F(TerminalTest, FieldCaretFollowsATextChangedByCode) {
    window("make face [type: 'window size: 12x2 pane: reduce [f: make face [type: 'field size: 10x1 text: \"abcdef\"]]]");
    Widget* f = widget_of("f", *this);
    eval("f/text: \"xy\"");
    f->update(f);
    auto* caret = reinterpret_cast<Caret*>(f->class_data);
    EXPECT_EQ(caret->index, 2);
    EXPECT_EQ(caret->column, 2);
    key(f, 8);
    EXPECT_EQ(text_of_face(*this, "f"), "x");
}

TEST_F(TerminalTest, FocusedFieldPlacesTheCursor) {
    window("make face [type: 'window size: 12x3 pane: reduce [f: make face [type: 'field offset: 2x1 size: 10x1 text: \"abc\"]]]");
    Widget* f = widget_of("f", *this);
    set_focus_widget(f);
    std::string out = frame();
    EXPECT_EQ(backend.caret_column, 5);
    EXPECT_EQ(backend.caret_row, 1);
    // Up from the last row to the field's, then right to the caret.
    EXPECT_NE(out.find("\r\033[1A\033[5C"), std::string::npos);
}

TEST_F(TerminalTest, TextListMovesItsSelectionAndScrolls) {
    window("make face [type: 'window size: 20x5 pane: reduce [l: make face [type: 'text-list size: 20x5 "
           "data: collect [repeat i 20 [keep form i]] selected: 1]]]");
    Widget* l = widget_of("l", *this);
    key(l, UP);
    EXPECT_EQ(int_of(eval("l/selected")), 1);
    EXPECT_EQ(widget_data(l), 0u);
    for (int i = 0; i < 5; i++) key(l, DOWN);
    EXPECT_EQ(int_of(eval("l/selected")), 6);
    EXPECT_EQ(widget_data(l), 1u);  // rows 2 to 6 shown
    for (int i = 0; i < 30; i++) key(l, DOWN);
    EXPECT_EQ(int_of(eval("l/selected")), 20);
    EXPECT_EQ(widget_data(l), 15u);
    for (int i = 0; i < 19; i++) key(l, UP);
    EXPECT_EQ(int_of(eval("l/selected")), 1);
    EXPECT_EQ(widget_data(l), 0u);
    // A click picks the row under it, counted from the first shown; below the last item nothing.
    l->class_data = 3;
    click(l, 0, 2);
    EXPECT_EQ(int_of(eval("l/selected")), 6);
    eval("l/data: [\"a\" \"b\"] l/selected: none");
    l->class_data = 0;
    click(l, 0, 4);
    EXPECT_EQ(int_of(eval("l/selected")), 0);  // made an integer, nothing picked
    click(l, 0, 1);
    EXPECT_EQ(int_of(eval("l/selected")), 2);
}

TEST_F(TerminalTest, GroupBoxDrawsItsFrameAndTitle) {
    struct Case {
        const char* options;
        const char* rows[4];
        uint32_t border_fg;
    } cases[] = {
        {"none", {"\u250CT\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510", "\u2502          \u2502",
                  "\u2502          \u2502", "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518"}, 0},
        {"[border-corners: round border-color: 255.0.0]",
         {"\u256DT\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256E", "\u2502          \u2502",
          "\u2502          \u2502", "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256F"},
         0x2000000 + 196},
        {"[border-color: red]", {"\u250CT\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510", nullptr}, 0},
    };
    for (const Case& c : cases) {
        Widget* win = window(std::string("make face [type: 'window size: 12x4 pane: reduce [make face [type: 'group-box "
                                         "size: 12x4 text: \"T\" options: ") + c.options + "]]]");
        frame();
        for (int row = 0; row < 4 && c.rows[row]; row++) {
            std::string got = row_text(row, 12);
            EXPECT_EQ(got, c.rows[row]) << c.options << " row " << row;
        }
        EXPECT_EQ(screen_cell(0, 0)->fg, c.border_fg) << c.options;
        EXPECT_EQ(screen_cell(11, 3)->fg, c.border_fg) << c.options;
        EXPECT_EQ(screen_cell(1, 0)->fg, 0u) << c.options;  // the title keeps the font's colour
        destroy_widget_tree(win);
    }
}

TEST_F(TerminalTest, ButtonsAndChecksShowTheirFocusInReverseVideo) {
    window("make face [type: 'window size: 12x2 pane: reduce ["
           "b: make face [type: 'button size: 4x1 text: \"B\"] "
           "c: make face [type: 'check offset: 0x1 size: 8x1 text: \"label\"]]]");
    Widget* b = widget_of("b", *this);
    frame();
    EXPECT_EQ(screen_cell(0, 0)->attrs & attr::REVERSE, 0u);
    set_focus_widget(b);
    frame();
    EXPECT_EQ(screen_cell(0, 0)->code, uint32_t('B'));
    EXPECT_NE(screen_cell(0, 0)->attrs & attr::REVERSE, 0u);
    // A check draws its mark and label, never its face text.
    EXPECT_EQ(row_text(1, 8), "\u2610 label ");
}

TEST_F(TerminalTest, ButtonClicksOnSpaceOnly) {
    static std::vector<int> sent;
    sent.clear();
    auto saved = send_widget_event;
    send_widget_event = [](Widget*, int type, const void*) {
        if (type == EVT_CLICK) sent.push_back(type);
    };
    window("make face [type: 'window size: 12x2 pane: reduce [b: make face [type: 'button size: 4x1 text: \"B\"]]]");
    Widget* b = widget_of("b", *this);
    for (int32_t k : {13, int32_t('x'), 32, 32}) key(b, k);
    send_widget_event = saved;
    EXPECT_EQ(sent, (std::vector<int>{EVT_CLICK, EVT_CLICK}));
}

TEST_F(TerminalTest, ARadioSetByCodeRedrawsTheOnesItClears) {
    // Faces of the view engine, whose changes are pushed to their widgets.
    Widget* win = window("w: make face! [type: 'window size: 12x1 pane: reduce ["
                         "r1: make face! [type: 'radio size: 5x1 text: \"a\"] "
                         "r2: make face! [type: 'radio offset: 6x0 size: 5x1 text: \"b\" data: true]]]");
    eval("r1/parent: r2/parent: w");
    frame();
    EXPECT_EQ(row_text(0, 9), "\u25CB a   \u25C9 b");
    eval("r1/data: true");
    frame();
    EXPECT_EQ(row_text(0, 9), "\u25C9 a   \u25CB b");
    destroy_widget_tree(win);
}
