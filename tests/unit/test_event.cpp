// event! below the language: the cell the backend pushes as a call's
// argument, its fields read through the backend's readers, and the type
// words both ways.
#include "datatypes/event.h"

#include "datatypes/context.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "interp_fixture.h"

using namespace vyx;

namespace {

// A backend whose record n has its offset at n x n and its face none.
Cell offset_reader(const Cell* e, int field) {
    if (field == event::F_OFFSET) return Cell{TYPE_PAIR, 0, e->data2, e->data2};
    return Cell{TYPE_NONE, 0, 0, 0};
}

struct EventTest : InterpTest {
    void SetUp() override {
        InterpTest::SetUp();
        event::init();
    }
    void TearDown() override {
        event::backend_field = nullptr;
        InterpTest::TearDown();
    }
};

}  // namespace

TEST_F(EventTest, APushedBackendEventIsACallsArgument) {
    event::backend_field = offset_reader;
    Cell fn = eval("func [e] [reduce [e/type e/offset e/shift? e/face pick e 'flags]]");
    Cell* top = stack::top;
    Cell* arg = event::push(9, 7, 0x20000001);
    EXPECT_EQ(type_of(arg), TYPE_EVENT);
    EXPECT_EQ(arg->header & event::FLAG_MADE, 0u);
    Cell e = *arg;
    Cell* r = call::call_function(&fn, &e, 1);
    // The flags block is the backend's to make: this one has no reader for it.
    EXPECT_EQ(mold(*r), "[click 7x7 true none none]");
    stack::top = top;
}

TEST_F(EventTest, WithoutReadersABackendEventsOwnFieldsAreNone) {
    // The start-up gave events the terminal backend's reader: take it out.
    auto reader = event::backend_field;
    event::backend_field = nullptr;
    Cell* top = stack::top;
    Cell e = *event::push(28, 3, 0x2000000);
    stack::top = top;
    Cell w = word::load("e");
    context::set(&w, &e);
    EXPECT_EQ(mold(eval("reduce [e/type e/offset e/key e/picked e/down?]")), "[close none none none true]");
    event::backend_field = reader;
}

TEST_F(EventTest, TypeWordsAndIdsBothWays) {
    for (int id = 1; id <= event::TYPE_COUNT; id++) {
        Cell w = event::word_of_id(id);
        ASSERT_EQ(type_of(&w), TYPE_WORD);
        EXPECT_EQ(event::id_of_word(&w), id);
    }
    for (int id : {0, event::TYPE_COUNT + 1}) {
        Cell none = event::word_of_id(id);
        EXPECT_EQ(type_of(&none), TYPE_NONE);
    }
    Cell upper = word::load("DBL-CLICK");
    EXPECT_EQ(event::id_of_word(&upper), 10);
    Cell other = word::load("clack");
    try {
        event::id_of_word(&other);
        ADD_FAILURE() << "no error";
    } catch (const VyxError& e) {
        EXPECT_EQ(message(e), "VIEW - not a valid event type clack");
    }
}
