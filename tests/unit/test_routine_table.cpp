// A typed routine's spec against its C++ parameters: the compiler refuses a
// declaration whose spec names its arguments in another number, order or
// type than the function takes, so a reordered spec cannot feed the wrong
// cells to the function.
#include <gtest/gtest.h>

#include "datatypes/routine_table.h"

namespace {

using vyx::Cell;
using vyx::routines::fits;

int32_t shift(int32_t, int32_t) { return 0; }
bool flag(bool, int32_t) { return false; }
double scale(double, const Cell*) { return 0; }
void effect() {}

static_assert(fits(&shift, "data [integer!] bits [integer!]"));
static_assert(fits(&shift, R"~("doc" data [integer!] "the value" bits [integer!] return: [integer!])~"));
static_assert(!fits(&shift, "data [integer!]"), "one argument too few");
static_assert(!fits(&shift, "data [integer!] bits [integer!] more [integer!]"), "one too many");
static_assert(!fits(&shift, "data [integer!] bits [float!]"), "another type");
static_assert(!fits(&shift, "data [integer!] bits [integer!] return: [logic!]"), "another result");
static_assert(!fits(&shift, "data bits [integer!]"), "an untyped argument for an integer");
static_assert(fits(&flag, "on [logic!] n [integer!] return: [logic!]"));
static_assert(!fits(&flag, "n [integer!] on [logic!]"), "arguments swapped");
static_assert(fits(&scale, "x [number!] anything"));
static_assert(fits(&scale, "x [integer! float!] anything [block!] /only"), "refinements are not arguments");
static_assert(!fits(&scale, "x [integer! string!] anything"));
static_assert(fits(&effect, R"~("no arguments")~"));

TEST(RoutineTable, EveryDeclaredRoutineIsFoundByName) {
    int count = 0;
    for (const vyx::routines::Entry* e = vyx::routines::begin(); e != vyx::routines::end(); e++, count++)
        EXPECT_EQ(vyx::routines::find(e->name), e) << e->name;
    EXPECT_GT(count, 30);
    EXPECT_EQ(vyx::routines::find("no-such-routine"), nullptr);
}

}  // namespace
