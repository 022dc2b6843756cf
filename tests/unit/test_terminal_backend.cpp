// Delivered events reach system/view/awake as event! values whose fields read
// the delivery records: face, offset, key, picked, flags.
#include <string>

#include "terminal/backend.h"
#include "terminal_fixture.h"

using namespace vyx;

namespace {

struct BackendTest : TerminalTest {
    gui::Live* b = nullptr;
    gui::Widget* btn = nullptr;

    void SetUp() override {
        TerminalTest::SetUp();
        // A backend of its own: nothing of an earlier test's pointer.
        gui::stop_backend();
        b = &gui::start_backend();
        eval(R"(
            log: copy []
            note: func [face event] [
                append/only log reduce [face/text event/type event/offset event/key event/picked event/flags]
            ]
        )");
        window(R"(
            btn: make face [
                text: "btn" offset: 8x3 size: 6x2
                actors: make object! [
                    on-down: :note  on-click: :note  on-wheel: :note  on-key: :note
                    on-over: func [face event] ['done]
                ]
            ]
            win: make face [type: 'window text: "win" size: 40x10 pane: reduce [btn]]
            btn/parent: win
        )");
        btn = widget_of("btn", *this);
    }
    void TearDown() override {
        gui::stop_backend();
        TerminalTest::TearDown();
    }
    void feed(const std::string& bytes) {
        b->input.append(bytes.data(), bytes.size());
        b->input.decode(b->delivery);
        b->loop.hooks.end_of_round();
    }
    std::string log() { return mold(eval("log")); }
};

}  // namespace

TEST_F(BackendTest, FieldsOfDeliveredEvents) {
    feed("\033[<35;10;5M\033[<4;12;5M\033[<65;9;4M");
    EXPECT_EQ(log(),
              R"([["btn" down 3x1 none 0 [shift]] ["btn" wheel 0x0 none -1.0 []]])");
    eval("clear log");
    gui::set_focus_widget(btn);
    feed("\xC3\xA9\033[A\033OP\033[Z");
    EXPECT_EQ(log(), R"([["btn" key 0x0 #"é" 233 []] ["btn" key 0x0 up -20 []] ["btn" key 0x0 F1 -31 []] ["btn" key 0x0 #"^-" 9 [shift]]])");

    // One test: event! keeps its field words from the first start-up of the
    // process, and each test here starts the runtime afresh.
    feed("\033[<0;12;5m");  // the press of the first report ends
    eval("clear log");
    // capture-events runs inside awake but outside any actor's protection.
    eval(R"(
        raised: false
        system/view/capture-events: func [face event] [
            if all [event/type = 'down  not raised] [raised: true  1 / 0]
            none
        ]
    )");
    feed("\033[<0;10;5M\033[<0;10;5m");
    // The down event raised before its actor ran; the click after it arrived.
    EXPECT_EQ(log(), R"([["btn" click 1x1 none 0 []]])");
    EXPECT_EQ(vyx::stack::thrown, 0u);
}
