// The native table the runtime assembles from the declarations beside the
// natives' bodies: every number keeps its word (the boot data binds by number), and every word of
// the global context is the native! of its number. Refinement positions come
// from the spec text by name.
#include <string_view>

#include "datatypes/context.h"
#include "datatypes/registry.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/arg_frame.h"
#include "evaluator/native_table.h"
#include "interp_fixture.h"

using namespace vyx;

namespace {

struct Expected {
    uint32_t number;
    const char* word;
};

const Expected expected[] = {
    {1, "if"}, {2, "unless"}, {3, "either"}, {4, "any"}, {5, "all"}, {6, "while"}, {7, "until"}, {8, "loop"},
    {9, "repeat"}, {10, "forever"}, {11, "foreach"}, {12, "forall"}, {13, "remove-each"}, {14, "func"},
    {15, "function"}, {16, "does"}, {17, "has"}, {18, "switch"}, {19, "case"}, {20, "do"}, {21, "get"}, {22, "set"},
    {23, "print"}, {24, "prin"}, {25, "equal?"}, {26, "not-equal?"}, {27, "strict-equal?"}, {28, "lesser?"},
    {29, "greater?"}, {30, "lesser-or-equal?"}, {31, "greater-or-equal?"}, {32, "same?"}, {33, "not"},
    {34, "type?"}, {35, "reduce"}, {36, "compose"}, {37, "stats"}, {38, "bind"}, {39, "in"}, {40, "parse"},
    {41, "union"}, {42, "intersect"}, {43, "unique"}, {44, "difference"}, {45, "exclude"}, {46, "complement?"},
    {47, "dehex"}, {48, "enhex"}, {49, "negative?"}, {50, "positive?"}, {51, "max"}, {52, "min"}, {53, "shift"},
    {54, "to-hex"}, {55, "sine"}, {56, "cosine"}, {57, "tangent"}, {58, "arcsine"}, {59, "arccosine"},
    {60, "arctangent"}, {61, "arctangent2"}, {62, "NaN?"}, {63, "log-2"}, {64, "log-10"}, {65, "log-e"},
    {66, "exp"}, {67, "square-root"}, {68, "construct"}, {69, "value?"}, {70, "try"}, {71, "uppercase"},
    {72, "lowercase"}, {73, "as-pair"}, {74, "as-point2D"}, {75, "as-point3D"}, {76, "as-money"}, {77, "break"},
    {78, "continue"}, {79, "exit"}, {80, "return"}, {81, "throw"}, {82, "catch"}, {83, "extend"}, {84, "debase"},
    {85, "to-local-file"}, {86, "wait"}, {87, "checksum"}, {88, "unset"}, {89, "new-line"}, {90, "new-line?"},
    {91, "enbase"}, {92, "context?"}, {93, "set-env"}, {94, "get-env"}, {95, "list-env"}, {96, "now"},
    {97, "sign?"}, {98, "as"}, {99, "call"}, {100, "zero?"}, {101, "size?"}, {102, "browse"}, {103, "compress"},
    {104, "decompress"}, {105, "recycle"}, {106, "transcode"}, {107, "apply"},
};

// A native declared as a body's neighbour would be (without a table row):
// the positions follow the spec, doc strings and type blocks (nested ones,
// with refinement-like words inside) do not count.
constexpr native_table::Declaration example{
    200, "example", R"~("doc /not-this" a [block! [x /inner]] /one "doc" /two b [integer!] /three-ish)~"};
static_assert(example.refinement("one") == 0);
static_assert(example.refinement("two") == 1);
static_assert(example.refinement("three-ish") == 2);

}  // namespace

TEST_F(InterpTest, EveryNativeKeepsItsNumberAndWord) {
    static_assert(sizeof(expected) / sizeof(expected[0]) == native_table::COUNT);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.word);
        const native_table::Info& info = native_table::entries[e.number - 1];
        EXPECT_EQ(info.number, e.number);
        EXPECT_STREQ(info.word, e.word);
        // A spec opens with its doc string, which help shows.
        ASSERT_NE(info.spec, nullptr);
        EXPECT_EQ(info.spec[0], '"');
        EXPECT_NE(info.entry, nullptr);
        EXPECT_EQ(natives::table[e.number - 1], info.entry);
        Cell w = word::load(e.word);
        const Cell* value = context::get_value_ptr(int32_t(word::symbol_of(&w)), context::global);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(type_of(value), int(TYPE_NATIVE));
        EXPECT_EQ(value->data1, e.number);
        EXPECT_EQ(native_table::value_of(e.number)->data1, e.number);
    }
}

// An action's spec names the types of its first argument for help; the
// argument check made from it must admit every type with a handler for the
// action, or a value the action serves would be refused before dispatch.
TEST_F(InterpTest, AnActionsFirstArgumentAdmitsEveryTypeWithAHandler) {
    for (int a = 1; a <= ACTION_COUNT; a++) {
        if (!actions::word_of(a)) continue;
        SCOPED_TRACE(actions::word_of(a));
        const Cell* value = native_table::own_callable(TYPE_ACTION, uint32_t(a));
        ASSERT_NE(value, nullptr);
        const interp::ArgFrame* af = interp::arg_frame(value);
        ASSERT_GT(af->count, 0);
        Cell types = af->slots[0].types;
        // series! itself is only the parent the series types inherit from.
        for (int t = 1; t <= max_type_id; t++) {
            if (t == TYPE_SERIES || !get_handler(t, a)) continue;
            EXPECT_TRUE(typeset::has(&types, t)) << type_names[t].name;
        }
    }
}
