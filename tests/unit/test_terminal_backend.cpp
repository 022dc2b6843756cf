// Delivered events reach system/view/awake as event! values whose fields read
// the delivery records: face, offset, key, picked, flags.
#include <map>
#include <string>

#include "evaluator/call.h"
#include "interp_fixture.h"
#include "terminal/backend.h"
#include "terminal_fake_tree.h"

using namespace vyx;
using vyx::term::testing::FakeTree;
using vyx::term::testing::FakeWidget;

namespace {

// Faces by widget name: global words of the same name.
struct Faces : term::FaceSource {
    std::map<void*, std::string> names;
    bool face_of(void* w, Cell* out) override {
        auto it = names.find(w);
        if (it == names.end()) return false;
        Cell word = word::load(it->second);
        const Cell* v = call::word_value(&word);
        if (!v || type_of(v) != TYPE_OBJECT) return false;
        *out = *v;
        return true;
    }
};

struct BackendTest : InterpTest {
    FakeTree tree;
    Faces faces;
    term::Live* b = nullptr;
    FakeWidget* win = tree.add("win", nullptr, 0, 0, 40, 10);
    FakeWidget* btn = tree.add("btn", win, 8, 3, 6, 2);

    void SetUp() override {
        InterpTest::SetUp();
        // The start-up made the backend over the real widgets: this one is
        // over the fake tree.
        term::stop_backend();
        b = &term::start_backend(tree, faces);
        faces.names[btn] = "btn-face";
        faces.names[win] = "win-face";
        eval(R"(
            log: copy []
            note: func [face event] [
                append/only log reduce [face/text event/type event/offset event/key event/picked event/flags]
            ]
            win-face: make object! [type: 'window text: "win" parent: none state: none actors: none]
            btn-face: make object! [
                type: 'button text: "btn" parent: win-face state: none
                actors: make object! [
                    on-down: :note  on-click: :note  on-wheel: :note  on-key: :note
                    on-over: func [face event] ['done]
                ]
            ]
        )");
    }
    void TearDown() override {
        term::stop_backend();
        InterpTest::TearDown();
    }
    void feed(const std::string& bytes) {
        b->input.append(bytes.data(), bytes.size());
        b->input.decode(b->delivery);
        tree.end_of_round();
    }
    std::string log() { return mold(eval("log")); }
};

}  // namespace

TEST_F(BackendTest, FieldsOfDeliveredEvents) {
    feed("\033[<35;10;5M\033[<4;12;5M\033[<65;9;4M");
    EXPECT_EQ(log(),
              R"([["btn" down 3x1 none 0 [shift]] ["btn" wheel 0x0 none -1.0 []]])");
    eval("clear log");
    tree.set_focus(btn);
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
