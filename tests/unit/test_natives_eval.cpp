// The native table, and the natives that evaluate, bind, coerce, print and
// load: code is scanned from source text by the lexer and evaluated.
#include <string>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/word.h"
#include "evaluator/helpers.h"
#include "evaluator/lexer.h"
#include "evaluator/native_table.h"
#include "interp_fixture.h"
#include "runtime/output.h"

using namespace vyx;

namespace {

std::string printed;

void capture_print(const Cell* value, bool newline) {
    printed += string::to_utf8(value);
    if (newline) printed += "\n";
}

struct NativesTest : InterpTest {
    void SetUp() override {
        InterpTest::SetUp();
        add_output_hooks(capture_print, nullptr);
        printed.clear();
    }

    // Evaluates source text scanned by the lexer.
    Cell run(std::string_view source) {
        collector::Rooted<1> r;
        lexer::load_block(&r[0], source);
        return eval_block(r[0]);
    }

    // Calls an entry as compiled code does: a frame named by the word, the
    // argument cells, the check flag and the refinement integers. The result
    // molded, or "** " and the error message.
    std::string call_entry(const char* name, natives::Entry entry, int check, std::vector<Cell> args,
                           std::vector<int> refs) {
        Cell* top = stack::top;
        Cell* saved_args = stack::arguments;
        stack::Frame* frames = stack::frame_top;
        // The arguments are held on the stack first: loading the word may collect.
        for (const Cell& a : args) stack::push(&a);
        Cell w = word::load(name);
        stack::push_call_frame(&w);
        for (const Cell& a : args) stack::push(&a);
        std::string out;
        try {
            entry(check, refs.data());
            out = mold(*stack::arguments);
        } catch (const VyxError& e) {
            out = "** " + message(e);
        }
        stack::restore_frame_top(frames);
        stack::top = top;
        stack::arguments = saved_args;
        return out;
    }

    std::string result(std::string_view source) {
        try {
            return mold(run(source));
        } catch (const VyxError& e) {
            return "** " + message(e);
        }
    }
};

}  // namespace

TEST_F(NativesTest, TableHoldsEveryNativeAtItsNumber) {
    for (uint32_t n = 1; n <= native_table::COUNT; n++) {
        const native_table::Info& info = native_table::entries[n - 1];
        ASSERT_EQ(info.number, n);
        Cell w = word::load(info.word);
        const Cell* v = context::get(&w);
        ASSERT_EQ(type_of(v), TYPE_NATIVE) << info.word;
        EXPECT_EQ(native::number_of(v), n) << info.word;
        EXPECT_NE(natives::table[n - 1], nullptr) << info.word;
    }
    struct Fixed {
        uint32_t number;
        const char* word;
    };
    for (Fixed f : {Fixed{1, "if"}, {107, "apply"}, {84, "debase"}, {91, "enbase"}, {97, "sign?"},
                    {100, "zero?"}, {101, "size?"}, {35, "reduce"}, {106, "transcode"}})
        EXPECT_STREQ(native_table::entries[f.number - 1].word, f.word);
}

TEST_F(NativesTest, SpecsKeepTheirNotesAndCallbackReturns) {
    // The deprecated refinement keeps its notice for help.
    Cell w = word::load("arctangent2");
    Cell spec{TYPE_BLOCK, 0, context::get(&w)->data2, 0};
    EXPECT_NE(mold(spec).find("/radians \"DEPRECATED: use `atan2` native instead\""), std::string::npos)
        << mold(spec);
    // Callback specs nested in a type block keep their return: set-word.
    w = word::load("transcode");
    spec = Cell{TYPE_BLOCK, 0, context::get(&w)->data2, 0};
    EXPECT_NE(mold(spec).find("token return: [logic!]"), std::string::npos) << mold(spec);
}

TEST_F(NativesTest, CheckFlagTestsArgumentsAgainstTheSpec) {
    Cell one{TYPE_INTEGER, 0, 1, 0};
    Cell none_value{TYPE_NONE, 0, 0, 0};
    Cell code = test::load("(1 + 1)");
    // Check flag 1: the spec's typesets, for mandatory arguments and the
    // arguments of present refinements only.
    EXPECT_EQ(call_entry("compose", natives::compose_, 1, {one}, {-1, -1, -1}),
              "** compose does not allow integer! for its value argument");
    EXPECT_EQ(call_entry("compose", natives::compose_, 1, {code, one}, {-1, -1, 1}),
              "** compose does not allow integer! for its out argument");
    EXPECT_EQ(call_entry("compose", natives::compose_, 1, {code, none_value}, {-1, -1, -1}), "[2]");
    EXPECT_EQ(call_entry("transcode", natives::transcode_, 1, {one}, {-1, -1, -1, -1, -1, -1, -1}),
              "** transcode does not allow integer! for its src argument");
    // Check flag 0: the native's own rule.
    EXPECT_EQ(call_entry("compose", natives::compose_, 0, {one}, {-1, -1, -1}), "** expected block! not integer!");
}

TEST_F(NativesTest, AsRefusesThroughItsOwnRule) {
    // Compiled callers that pass check flag 0 reach the native's own refusal.
    Cell string_type{TYPE_DATATYPE, TYPE_STRING, 0, 0};
    EXPECT_EQ(call_entry("as", natives::as_, 0, {string_type, word::load("a")}, {}),
              "** cannot coerce word! to string!");
}

TEST_F(NativesTest, PrintFormsReducedBlocks) {
    run("print [1 + 1 \"a\"]");
    EXPECT_EQ(printed, "2 a\n");
    EXPECT_TRUE(natives::last_lf);

    printed.clear();
    run("prin \"a\" prin \"b\"");
    EXPECT_EQ(printed, "ab");
    EXPECT_FALSE(natives::last_lf);

    // A print inside the block being printed writes its own line first and
    // leaves the outer text alone.
    printed.clear();
    run("print [1 (print [2 3] 4) 5]");
    EXPECT_EQ(printed, "2 3\n1 4 5\n");

    printed.clear();
    EXPECT_EQ(result("x: next \"abc\" print x"), "unset");
    run("print 12 print []");
    EXPECT_EQ(printed, "bc\n12\n\n");

    // An exit out of the reduction prints nothing and leaves the buffer as it was.
    printed.clear();
    EXPECT_EQ(result("loop 1 [print [1 break]] print [7]"), "unset");
    EXPECT_EQ(result("print [1 zz-none]"), "** zz-none has no value");
    run("print [8]");
    EXPECT_EQ(printed, "7\n8\n");
    EXPECT_EQ(blk::size(natives::print_buffer()->data2), 0u);
}

TEST_F(NativesTest, LoadValueFromString) {
    collector::Rooted<2> r;
    struct LoadCase {
        const char* text;
        const char* expected;
    };
    for (LoadCase c : {LoadCase{"12", "12"}, {" [a b] c", "[a b]"}, {"", "unset"}}) {
        string::make_at(&r[0], 8);
        string::concatenate_literal(&r[0], c.text, NO_LIMIT);
        const Cell* v = helpers::load_value_from_string_into(&r[0], &r[1]);
        EXPECT_EQ(mold(*v), c.expected) << c.text;
    }
    string::make_at(&r[0], 8);
    string::concatenate_literal(&r[0], "1 [", NO_LIMIT);
    EXPECT_EQ(helpers::load_value_from_string_into(&r[0], &r[1]), &helpers::FAILURE_CELL);
}
