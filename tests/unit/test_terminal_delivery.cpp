// Event delivery over real widgets of faces made in Vyx: what reaches each
// face, in what order, from SGR mouse reports and keys decoded as the
// terminal sends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/backend.h"
#include "terminal/input.h"
#include "terminal/timers.h"
#include "terminal_events.h"
#include "terminal_fixture.h"

using namespace vyx::gui;
using vyx::test::Recorder;
using Events = std::vector<std::string>;

namespace {

struct DeliveryTest : TerminalTest {
    Recorder rec;
    Live* live = nullptr;
    Widget* win = nullptr;
    // Covers columns 8-13 and rows 3-4 of the window (terminal 9-14, 4-5).
    Widget* btn = nullptr;

    void SetUp() override {
        TerminalTest::SetUp();
        // The start-up's backend calls system/view/awake: this one records.
        stop_backend();
        live = &start_backend(&rec);
        rec.delivery = &live->delivery;
        win = window(R"(win: make face [type: 'window text: "win" size: 40x10 pane: copy []])");
        Recorder::watch(win);
        btn = add("btn", "win", "offset: 8x3 size: 6x2");
        rec.log.clear();
    }
    void TearDown() override {
        stop_backend();
        TerminalTest::TearDown();
    }

    // A face of that name (its text too) in the parent's pane, with its
    // widget, whose reactions are recorded.
    Widget* add(const std::string& name, const std::string& parent, const std::string& facets) {
        vyx::Cell face = eval(name + ": make face [text: \"" + name + "\" " + facets + "] append " + parent +
                              "/pane " + name + " " + name);
        Widget* w = realise(face, widget_of(parent, *this));
        Recorder::watch(w);
        return w;
    }
    void feed(const std::string& bytes) {
        live->input.append(bytes.data(), bytes.size());
        live->input.decode(live->delivery);
        live->loop.hooks.end_of_round();
    }
    // The awake calls of one widget, `over` ones left out unless asked.
    Events of(const std::string& name, bool with_over = false) {
        Events out;
        for (const std::string& line : rec.log)
            if (line.rfind(name + " ", 0) == 0 && (with_over || line.find(" over") == std::string::npos))
                out.push_back(line.substr(name.size() + 1));
        return out;
    }
    // Gives w the focus, its events forgotten.
    void focus(Widget* w) {
        set_focus_widget(w);
        rec.log.clear();
        rec.reactions.clear();
    }
    void click_on_button() { feed("\033[<0;10;5M\033[<0;10;5m"); }
};

}  // namespace

TEST_F(DeliveryTest, ClicksAndDoubleClicksByCountedTime) {
    feed("\033[<35;10;5M");  // the pointer comes over the button
    click_on_button();
    live->delivery.advance_click_clock(330);
    click_on_button();
    EXPECT_EQ(of("btn"), (Events{"down", "up", "click", "down", "up", "click", "dbl-click"}));

    rec.log.clear();
    click_on_button();  // right after a double click: a single click again
    EXPECT_EQ(of("btn"), (Events{"down", "up", "click"}));

    rec.log.clear();
    live->delivery.advance_click_clock(600);
    click_on_button();
    EXPECT_EQ(of("btn"), (Events{"down", "up", "click"}));

    // The window, outermost, takes every event its button leaves unconsumed.
    EXPECT_EQ(of("win"), (Events{"down", "up", "click"}));
}

TEST_F(DeliveryTest, ConsumedClickStopsBubbling) {
    rec.actors["btn"] = [](int32_t type, uint32_t, uint32_t) { return type == EVT_CLICK || type == EVT_DOWN; };
    feed("\033[<35;10;5M");
    click_on_button();
    EXPECT_EQ(of("btn"), (Events{"down", "up", "click"}));
    EXPECT_EQ(of("win"), (Events{"up"}));
}

TEST_F(DeliveryTest, PressInsideReleaseOutsideIsNoClick) {
    feed("\033[<35;10;5M\033[<0;10;5M");
    feed("\033[<32;20;5M");  // dragged out with the button held
    feed("\033[<0;20;5m");
    EXPECT_EQ(of("btn", true), (Events{"over", "down", "over away down", "up"}));
    EXPECT_TRUE(btn->flags & wflag::LEFT_CAPTURE);
}

TEST_F(DeliveryTest, LeavingAChildForItsParent) {
    add("panel", "win", "offset: 20x0 size: 10x10 pane: copy []");
    add("inner", "panel", "offset: 2x2 size: 3x3");
    feed("\033[<35;24;4M");  // over inner (panel 3,3 -> inner 1,1)
    rec.log.clear();
    feed("\033[<35;29;9M");  // over the panel alone
    EXPECT_EQ(rec.log, (Events{"inner over away", "panel over"}));
}

TEST_F(DeliveryTest, WheelAndPositions) {
    uint32_t seen = 0;
    rec.actors["btn"] = [&](int32_t type, uint32_t record, uint32_t) {
        if (type == EVT_WHEEL) seen = record;
        return true;
    };
    feed("\033[<65;12;5M");
    const EventRecord* r = live->delivery.record(seen);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->wheel, -1.0f);
    EXPECT_EQ(r->x, 3.0f);  // column 11 of the window, 8 of them left of the button
    EXPECT_EQ(r->y, 1.0f);
    EXPECT_EQ(of("win"), Events{});  // consumed by the button
    float x = 11, y = 4;
    live->delivery.to_widget_coords(btn, x, y);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, 1.0f);
}

TEST_F(DeliveryTest, KeysGoToTheFocusedWidget) {
    Widget* field = add("field", "win", "offset: 0x0 size: 5x1");
    focus(field);
    feed("a");
    EXPECT_EQ(rec.take_log(), (Events{"field key-down", "field key"}));
    // The widget sees the key go down before the handlers see it as a key.
    EXPECT_EQ(rec.reactions, (Events{"field key-down", "field key"}));

    // key-down answered done: no key event, no reaction of the widget.
    rec.reactions.clear();
    rec.actors["field"] = [](int32_t type, uint32_t, uint32_t) { return type == EVT_KEY_DOWN; };
    feed("b");
    EXPECT_EQ(rec.take_log(), (Events{"field key-down"}));
    EXPECT_TRUE(rec.reactions.empty());

    // Shift-Tab arrives as Tab with the shift flag; a special key is flagged.
    std::vector<std::pair<int32_t, uint32_t>> keys;
    rec.actors["field"] = [&](int32_t type, uint32_t record, uint32_t flags) {
        keys.emplace_back(live->delivery.record(record)->key, flags);
        return true;
    };
    feed("\033[Z\033[A");
    EXPECT_EQ(keys, (std::vector<std::pair<int32_t, uint32_t>>{{9, FLAG_SHIFT}, {KEY_UP, FLAG_SPECIAL}}));

    // A focused widget that was hidden or disabled, or is in a container
    // that was, leaves its keys to the window.
    rec.actors.clear();
    rec.take_log();
    Widget* panel = add("panel", "win", "offset: 0x2 size: 9x3 pane: copy []");
    Widget* inner = add("inner", "panel", "offset: 0x0 size: 5x1");
    for (auto [hold, bit] : {std::pair{field, wflag::HIDDEN}, {field, wflag::DISABLED}, {panel, wflag::HIDDEN}}) {
        focus(hold == panel ? inner : field);
        hold->flags |= bit;
        feed("z");
        EXPECT_EQ(rec.take_log(), (Events{"win key-down", "win key"}));
        hold->flags &= ~uint32_t(bit);
    }
}

TEST_F(DeliveryTest, FocusableDeepestWidgetTakesTheFocusOnClick) {
    btn->flags |= wflag::FOCUSABLE;
    feed("\033[<35;10;5M");
    click_on_button();
    EXPECT_EQ(backend.focused, btn);
    EXPECT_EQ(of("btn"), (Events{"down", "up", "click", "focus"}));
}

TEST_F(DeliveryTest, DestroyedWidgetsGetNothingAndAreFreedSafely) {
    Widget* field = add("field", "win", "offset: 0x0 size: 5x1");
    focus(field);
    uint32_t kept = 0;
    // An on-key actor that removes its own widget (unview).
    rec.actors["field"] = [&](int32_t type, uint32_t record, uint32_t) {
        kept = record;
        if (type == EVT_KEY) destroy_widget_tree(field);
        return false;
    };
    feed("xy");
    // With its focused widget gone, the window takes the keys that follow.
    EXPECT_EQ(rec.take_log(), (Events{"field key-down", "field key", "win key-down", "win key"}));
    // Destroyed before its own reaction to the key.
    EXPECT_EQ(rec.reactions, (Events{"field key-down", "win key-down", "win key"}));
    // Kept past its dispatch, the event's widget is gone.
    EXPECT_NE(live->delivery.record(kept), nullptr);
    EXPECT_EQ(live->delivery.record_widget(kept), nullptr);

    // An on-click actor that closes the window.
    rec.actors["btn"] = [&](int32_t type, uint32_t, uint32_t) {
        if (type == EVT_CLICK) destroy_widget_tree(win);
        return false;
    };
    feed("\033[<35;10;5M");
    feed("\033[<0;10;5M\033[<0;10;5m\033[<0;10;5M\033[<0;10;5m\033[<35;3;3M");
    EXPECT_EQ(of("btn"), (Events{"down", "up", "click"}));
    EXPECT_EQ(of("win"), (Events{"down"}));  // closed before the release reached it
    EXPECT_EQ(backend.active, nullptr);
}

// A button that follows the pointer once it is dragged out of it (all-over)
// keeps the pointer while its own window is shown again, and loses it when
// another window gets the events: that window's moves and release are its own.
TEST_F(DeliveryTest, AnotherWindowGetsNoneOfTheOldOnesPointer) {
    btn->flags |= wflag::ALL_OVER;
    feed("\033[<35;10;5M\033[<0;10;5M\033[<32;20;5M");  // pressed, dragged out
    ASSERT_TRUE(btn->flags & wflag::LEFT_CAPTURE);
    activate_window(window_of(win));  // an actor shows the window again
    rec.log.clear();
    feed("\033[<32;21;5M");
    EXPECT_EQ(of("btn", true), Events{"over down"});

    Widget* other = window(R"(other: make face [type: 'window text: "other" size: 40x10 pane: copy []])");
    ASSERT_EQ(backend.active->window, other);
    rec.log.clear();
    feed("\033[<32;22;5M\033[<0;22;5m");
    EXPECT_EQ(of("btn", true), Events{});
    // The first move in it is like a window's first: it gets `over`.
    EXPECT_EQ(of("other", true), (Events{"over down", "up"}));
}

TEST(TerminalTimers, RemovalDuringARoundIsSafe) {
    static std::vector<std::string> fired;
    static Timers* timers;
    static Widget a, b, c;
    fired.clear();
    Timers t([](Widget* w) {
        fired.push_back(w == &a ? "a" : w == &b ? "b" : "c");
        if (w == &a) {
            timers->remove_timer(&a);  // rate: none in its own on-time
            timers->remove_timer(&b);  // and another's
            timers->add_timer(&c, 1);
        }
    });
    timers = &t;
    t.add_timer(&a, 10);
    t.add_timer(&b, 10);
    t.update(33);
    EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
    t.update(33);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(t.size(), 1u);
}

TEST(TerminalTimers, PeriodsAgainstSteps) {
    static std::vector<std::string> fired;
    static Widget fast, slow;
    fired.clear();
    Timers t([](Widget* w) { fired.push_back(w == &fast ? "fast" : "slow"); });
    t.add_timer(&fast, 10);
    t.add_timer(&slow, 100);
    for (int round = 1; round <= 4; ++round) t.update(33);
    // The fast one once a round, never twice; the slow one on the round that
    // reaches 100 ms (132).
    EXPECT_EQ(fired, (std::vector<std::string>{"fast", "fast", "fast", "fast", "slow"}));
    fired.clear();
    for (int round = 0; round < 19; ++round) t.update(5);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "slow"), 0);
    t.update(5);  // 100 ms of short rounds
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "slow"), 1);
    t.remove_all(&fast);
    t.remove_timer(&fast);  // none left: nothing
    EXPECT_EQ(t.size(), 1u);
}
