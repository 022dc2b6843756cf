// Objects from C++: class ids, the shared none of an absent field, setting values
// and construct (the language-level rows are in tests/lang/objects.txt).
#include "datatypes/object.h"

#include <type_traits>

#include "datatypes/context.h"
#include "interp_fixture.h"

using namespace vyx;

using ObjectTest = InterpTest;

TEST_F(ObjectTest, ClassIdsFollowTheShape) {
    // Class ids count up from the first; the start-up's own objects take some.
    int32_t first = int_of(eval("o: make object! [a: 1] reflect o 'class"));
    EXPECT_GE(first, int32_t(object::FIRST_CLASS_ID));
    // Only setting existing fields keeps the prototype's class; adding one does not.
    EXPECT_EQ(int_of(eval("reflect make o [a: 2] 'class")), first);
    EXPECT_EQ(int_of(eval("reflect make o [b: 2] 'class")), first + 1);
    EXPECT_EQ(int_of(eval("reflect copy o 'class")), first);
}

TEST_F(ObjectTest, AbsentFieldAnswersAReadOnlyNone) {
    static_assert(std::is_same_v<decltype(object::field_ptr(nullptr, nullptr)), const Cell*>,
                  "the shared none of an absent field must not be writable");
    collector::Rooted<1> keep;
    keep[0] = eval("make object! [a: 1]");
    Cell w = word::load("zz");
    const Cell* a = object::field_ptr(&keep[0], &w);
    const Cell* b = object::field_ptr(&keep[0], &w);
    EXPECT_EQ(type_of(a), TYPE_NONE);
    EXPECT_EQ(a, b);
}

TEST_F(ObjectTest, SetValuesOnAnObject) {
    collector::Rooted<2> r;
    r[0] = eval("o: make object! [a: 1 b: 2 c: 3]");
    r[1] = eval("[10 20]");
    object::set_values(r.get(), &r[1], false, false, false);
    EXPECT_EQ(mold(eval("reflect o 'values")), "[10 20 none]");
    r[1] = eval("x: copy [] append x none append x 5");
    object::set_values(r.get(), &r[1], false, false, true);
    EXPECT_EQ(mold(eval("reflect o 'values")), "[10 5 none]");
    object::set_values(r.get(), &r[1], false, true, false);
    EXPECT_EQ(mold(eval("reflect o 'values")), "[[none 5] [none 5] [none 5]]");
    // (the block holds the none! value, which molds as the word does)
    r[1] = Cell{TYPE_UNSET, 0, 0, 0};
    try {
        object::set_values(r.get(), &r[1], false, true, false);
        ADD_FAILURE() << "an unset value was stored";
    } catch (const VyxError& e) {
        EXPECT_EQ(message(e), "a needs a value");
    }
    // From another object, only the fields of the same names, each notified.
    r[0] = eval("log: [] o: make object! [a: 1 b: 2 on-change*: func [w o n] [append log w]]");
    r[1] = eval("make object! [b: 7 z: 0]");
    object::set_values(r.get(), &r[1], false, false, false);
    EXPECT_EQ(mold(eval("log")), "[b]");
    EXPECT_EQ(mold(eval("o/b")), "7");
    // Storing the handler into its own field is not announced to it.
    r[1] = eval("log: [] h: select o 'on-change* x: copy [] append x 5 append x 6 append x :h");
    object::set_values(r.get(), &r[1], false, false, false);
    EXPECT_EQ(mold(eval("log")), "[a b]");
}

TEST_F(ObjectTest, ConstructTakesTheSpecUnevaluated) {
    collector::Rooted<2> r;
    r[0] = eval("[a: b: 1 + 2 c: true d: none e:]");
    Cell* made = object::push_new(r.get(), nullptr, false);
    r[1] = *made;
    stack::top = made;
    EXPECT_EQ(mold(r[1]), "make object! [\n    a: 1\n    b: 1\n    c: true\n    d: none\n    e: none\n]");
    // raw keeps the keywords as words.
    Cell* raw = object::push_new(r.get(), nullptr, true);
    r[1] = *raw;
    stack::top = raw;
    EXPECT_NE(mold(r[1]).find("c: 'true"), std::string::npos);
}
