// The interpreter: expressions, infix operators, calls with refinements,
// paths, non-local exits and the errors of argument gathering.
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/runtime_words.h"
#include "evaluator/call.h"
#include "evaluator/natives.h"
#include "evaluator/trace.h"
#include "interp_fixture.h"

#include <cmath>

using namespace vyx;

namespace {

// Tests for the interpreter, run through the InterpTest fixture's helpers, which evaluate source
// text and compare either the molded result or the id and message of the error it raised. Most
// tests loop over a table of source and expected text, tagging each failure with its source. The
// rest drive the C++ entry points directly (do_next_in_series, call_function, call_fenced and
// native helpers), pushing cells and frames by hand and resetting stack::top afterwards so later
// checks start from the same stack. ValueCase pairs a source with its expected molded result.
struct ValueCase {
    const char* source;
    const char* molded;
};

}  // namespace

// Infix operators have no precedence and group from the left: "1 + 2 * 3" is (1 + 2) * 3 = 9,
// while "2 * 3 + 1" is 7. Refinements a call leaves unused read as none, as do locals. A lit-word
// parameter typed [unset! integer!] accepts a missing argument, and one given a paren still
// evaluates it, so f (1 + 1) gives 2 for both plain and lit-word parameters.
TEST_F(InterpTest, ExpressionsEvaluateLeftToRight) {
    const ValueCase cases[] = {
        {"1 + 2", "3"},
        {"1 + 2 * 3", "9"},
        {"2 * 3 + 1", "7"},
        {"f: func [a] [a] f 1 + 2", "3"},
        {"a: b: 4 a + b", "8"},
        {"(1 + 1) * 3", "6"},
        {"'abc", "abc"},
        {"f: func [a] [a] type? :f", "function!"},
        {"x: 5 :x", "5"},
        {"if 1 > 2 [3]", "none"},
        {"either 1 < 2 [3] [4]", "3"},
        {"any [none false 3 4]", "3"},
        {"all [1 2]", "2"},
        {"f: func [n] [if n > 0 [f n - 1] n] f 3", "3"},
        {"f: func [a /twice b] [either twice [a + b] [a]] f/twice 1 10", "11"},
        {"f: func [a /twice b] [either twice [a + b] [a]] f 1", "1"},
        {"f: func [a /twice b] [b] f 1", "none"},
        {"f: func [/local x] [x] f", "none"},
        {"f: func ['a [unset! integer!]] [type? :a] f", "unset!"},
        {"f: func ['a :b] [type? :b] f x y", "word!"},
        {"f: func [a] [a] f (1 + 1)", "2"},
        {"f: func ['a] [a] f (1 + 1)", "2"},
    };
    // The streamed source names the failing case in the test report.
    for (const ValueCase& c : cases) EXPECT_EQ(result_of(c.source), c.molded) << c.source;
}

TEST_F(InterpTest, EmptyBlockIsUnset) {
    // An empty source evaluates to unset, not to none.
    Cell r = eval("");
    EXPECT_EQ(type_of(&r), TYPE_UNSET);
}

// Each case checks both the error id and the message rendered from its arguments, so a right id
// with wrong arguments still fails.
TEST_F(InterpTest, ArgumentErrors) {
    struct ErrorCase {
        const char* source;
        err::Id id;
        const char* message;
    };
    const ErrorCase cases[] = {
        {"do [a:]", err::script_need_value, "a: needs a value"},
        {"a: ()", err::script_need_value, "a: needs a value"},
        {"+ 1", err::script_no_op_arg, "+ operator is missing an argument"},
        {"f: func [a b] [a] f 1", err::script_no_arg, "f is missing its b argument"},
        {"append/only/only [] 1", err::script_dup_refine, "duplicate refinement usage in: append/only/only"},
        {"f: func [a /b] [a] f/b/b 1", err::script_dup_refine, "duplicate refinement usage in: f/b/b"},
        {"f: func [a] [a] f/nope 1", err::script_no_refine, "f has no refinement called nope"},
        {"nothing-here", err::script_no_value, "nothing-here has no value"},
        {"f: func [a [integer!]] [a] f \"x\"", err::script_expect_arg,
         "f does not allow string! for its a argument"},
        {"qq/1", err::script_unset_path, "qq is unset in path qq/1"},
        {"f: func [a] [a] f/1 2", err::script_bad_refine, "invalid refinement value: 1"},
    };
    for (const ErrorCase& c : cases) {
        // error_of runs the source and hands back the VyxError it raised.
        VyxError e = error_of(c.source);
        EXPECT_TRUE(same_id(e, c.id)) << c.source;
        EXPECT_EQ(message(e), c.message) << c.source;
    }
}

// A set-path writes into the block itself, so reading b afterwards shows the change. Get-word and
// paren segments compute the index: with i: 3, b/:i picks the third item, and b/(1 + 1) picks the
// second.
TEST_F(InterpTest, SetPathChangesTheBlock) {
    EXPECT_EQ(mold(eval("b: [1 2 3] b/2: 5 b")), "[1 5 3]");
    EXPECT_EQ(mold(eval("b: [1 [2 3]] b/2/1")), "2");
    EXPECT_EQ(mold(eval("b: [1 2 3] i: 3 b/:i")), "3");
    EXPECT_EQ(mold(eval("b: [1 2 3] b/(1 + 1)")), "2");
}

TEST_F(InterpTest, NativeReceivesRefinementsInPathOrder) {
    // append/dup/only: /dup's count comes first in the argument cells, and
    // the entry still reads each refinement by its own index.
    EXPECT_EQ(mold(eval("append/dup/only [] [1] 2")), "[[1] [1]]");
    // With /only before /dup the arguments arrive in the other order, yet the result is the same.
    EXPECT_EQ(mold(eval("append/only/dup [] [1] 2")), "[[1] [1]]");
}

// When a get-word refinement holds false, its argument is still gathered and evaluated: the paren
// runs, so n ends as 1, but c reads as none. When it holds true, c takes the 99.
TEST_F(InterpTest, GetWordRefinementHoldingFalseStillEvaluatesItsArguments) {
    Cell r = eval("n: 0 b: false f: func [a /b c] [c] f/:b 1 (n: n + 1 99) n");
    EXPECT_EQ(mold(r), "1");
    EXPECT_EQ(mold(eval("b: false f: func [a /b c] [c] f/:b 1 99")), "none");
    EXPECT_EQ(mold(eval("b: true f: func [a /b c] [c] f/:b 1 99")), "99");
}

// A catch/name given a block catches a throw whose name is in that block. An unnamed throw passes
// a named catch. An unnamed catch takes named throws too. A block holding a non-word raises
// "invalid name argument". Errors that escape show up as "** " and their message in result_of's
// text. Each loop, try and call unwinds the exits aimed past it.
TEST_F(InterpTest, NonLocalExits) {
    const ValueCase cases[] = {
        {"loop 3 [break/return 5]", "5"},
        {"type? loop 3 [break]", "unset!"},
        {"n: 0 i: 0 loop 5 [i: i + 1 if i > 2 [continue] n: n + 1] n", "2"},
        {"f: func [] [loop 5 [return 7] 8] f", "7"},
        {"f: func [] [exit 8] type? f", "unset!"},
        {"catch [throw 1 2]", "1"},
        {"catch/name [catch/name [throw/name 1 'b] 'a 2] 'b", "1"},
        {"catch [throw/name 1 'a]", "1"},
        {"catch/name [throw/name 2 'B] [a b]", "2"},
        {"catch/name [throw 1] 'a", "** no catch for throw: 1"},
        {"catch [catch/name [throw/name 2 'c] [a b] 3]", "2"},
        {"catch/name [throw 1] [a 1]", "** invalid name argument: [a 1]"},
        {"try [5]", "5"},
        {"loop 2 [try [break/return 4]]", "4"},
        {"f: func [] [try [return 6] 7] f", "6"},
        {"catch [f: func [] [throw 4] f 5]", "4"},
        {"type? try [1 / 0]", "error!"},
        {"try [loop 2 [break] 3]", "3"},
        {"i: 0 while [i < 3] [i: i + 1] i", "3"},
        {"type? while [true] [break/return 5]", "unset!"},
        {"until [true]", "true"},
        {"i: 0 forever [i: i + 1 if i = 4 [break/return i]]", "4"},
        // A break through a function call unwinds its frame and context.
        {"g: func [x] [loop 1 [break] x] g 6", "6"},
        {"f: func [n] [loop 1 [if n > 0 [f n - 1 break]] n] f 3", "3"},
        // A break that leaves an inner call of the same function.
        {"f: func [n] [either n = 0 [break] [loop 1 [f n - 1] n]] f 2", "2"},
        {"f: func [n] [either n = 0 [throw 0] [catch [f n - 1] n]] f 2", "2"},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(result_of(c.source), c.molded) << c.source;
}

// With nothing to catch them, break, continue, return and throw raise errors of their own throw_*
// ids.
TEST_F(InterpTest, ExitsWithNoTarget) {
    struct ErrorCase {
        const char* source;
        err::Id id;
        const char* message;
    };
    const ErrorCase cases[] = {
        {"break", err::throw_break, "no loop to break"},
        {"continue", err::throw_continue, "no loop to continue"},
        {"return 1", err::throw_return, "return or exit not in function"},
        {"throw 1", err::throw_throw, "no catch for throw: 1"},
        {"loop 2 [try/all [break]]", err::throw_break, "no loop to break"},
    };
    for (const ErrorCase& c : cases) {
        VyxError e;
        // Only the try/all case is run through eval, because try/all hands back the error as its
        // value instead of raising it.
        if (std::string_view(c.source).starts_with("loop")) {
            // try/all turns the break into an error it returns.
            Cell r = eval(c.source);
            ASSERT_EQ(type_of(&r), TYPE_ERROR);
            e = helpers::error_of(&r);
        } else {
            e = error_of(c.source);
        }
        EXPECT_TRUE(same_id(e, c.id)) << c.source;
        EXPECT_EQ(message(e), c.message) << c.source;
    }
}

// A runaway recursion raises internal_stack_overflow instead of crashing the process. The checks
// after it show that the stacks were unwound: plain evaluation works, try catches a second
// overflow, and a recursion 100 deep still succeeds.
TEST_F(InterpTest, DeepRecursionIsACatchableStackOverflow) {
    VyxError e = error_of("f: func [n] [f n + 1] f 1");
    EXPECT_TRUE(same_id(e, err::internal_stack_overflow));
    EXPECT_EQ(message(e), "stack overflow");
    // And the system is still usable.
    EXPECT_EQ(mold(eval("1 + 2")), "3");
    EXPECT_EQ(mold(eval("type? try [f: func [n] [f n + 1] f 1]")), "error!");
    EXPECT_EQ(mold(eval("f: func [n] [either n = 0 [0] [1 + f n - 1]] f 100")), "100");
}

TEST_F(InterpTest, TwelveThousandNestedCallsOverflow) {
    EXPECT_EQ(mold(eval("f: func [n] [either n = 0 [0] [1 + f n - 1]] type? try [f 12000]")), "error!");
    // f from the previous line is still defined here, so its 10-deep call shows that the overflow
    // left the session usable.
    EXPECT_EQ(mold(eval("f 10")), "10");
}

// This sets up the stack as a native's call would see it: the block, an unset result slot, a call
// frame, then the block as its argument. do_next_in_series evaluates one expression from the
// block's index and returns the index after it. From 0, "1 + 2" uses items 0 to 2, so it returns 3
// and leaves 3 in the first argument cell.
TEST_F(InterpTest, DoNextInSeries) {
    Cell b = test::load("1 + 2 3");
    stack::push(&b);
    Cell* slot = stack::push_slot();
    *slot = Cell{TYPE_UNSET, 0, 0, 0};
    // frames is saved so the test can check that pop_frame_discard brings frame_top back to where
    // it was.
    stack::Frame* frames = stack::frame_top;
    stack::push_call_frame(&words::frame_body);
    stack::push(&b);
    uint32_t next = interp::do_next_in_series(&b);
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(mold(*stack::arguments), "3");
    // Index 4 is the tail of the four-item block, so the call returns 4 and leaves unset.
    b.data1 = 4;
    EXPECT_EQ(interp::do_next_in_series(&b), 4u);
    EXPECT_EQ(type_of(stack::arguments), TYPE_UNSET);
    stack::pop_frame_discard();
    EXPECT_EQ(stack::frame_top, frames);
}

// call_function fills any slots past the count it is given. With one argument f's /b is off and f
// returns a (4); with three arguments /b is on and f returns c (9). g doubles the same 4 to 8.
// Each call leaves its result pushed, one cell above the saved top.
TEST_F(InterpTest, CallFunctionFillsUnusedRefinements) {
    eval("f: func [a /b c] [either b [c] [a]] g: func [a] [a * 2]");
    Cell w = test::load("f g");
    Cell f = *context::get(blk::at(w.data2, 0));
    Cell g = *context::get(blk::at(w.data2, 1));
    // The cells follow the spec order: a, the /b refinement as a logic (data1 1 for true), then c.
    Cell args[3] = {{TYPE_INTEGER, 0, 4, 0}, {TYPE_LOGIC, 1, 0, 0}, {TYPE_INTEGER, 0, 9, 0}};
    Cell* top = stack::top;
    EXPECT_EQ(int_of(*call::call_function(&f, args, 1)), 4);
    // Drops the result cell the previous call left, so each call starts from the same top.
    stack::top = top;
    EXPECT_EQ(int_of(*call::call_function(&f, args, 3)), 9);
    stack::top = top;
    EXPECT_EQ(int_of(*call::call_function(&g, args, 1)), 8);
    EXPECT_EQ(stack::top, top + 1);
}

// A function called from C++ (a comparator, a change handler, an actor's
// callback) gets the frame a call from source gets: marked as the
// interpreter's, and as library code's while library code runs. A library
// body asking interpreted? passes over the frames of library code and sees
// that of its own call.
TEST_F(InterpTest, CallsFromCppPushTheFrameACallFromSourcePushes) {
    eval("probe: func [] [system/state/interpreted?]");
    Cell w = test::load("probe");
    Cell probe = *context::get(blk::at(w.data2, 0));
    // Marks probe's body as library code, so asking interpreted? from inside it passes over its
    // own library frame.
    trace::mark_library(&function::more(&probe)[function::MORE_BODY]);
    struct Case {
        const char* how;
        uint32_t library;  // library_frames at the call
        bool from_source;
        bool interpreted;
    };
    const Case cases[] = {
        {"from source", 0, true, true},
        {"from C++", 0, false, true},
        {"from C++ inside library code", stack::FRAME_LIBRARY, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Cell* top = stack::top;
        // library_frames is saved and restored around each case so that a case's setting does not
        // leak into the next one or into later tests.
        uint32_t outer = interp::library_frames;
        interp::library_frames = c.library;
        // The C++ path passes no arguments, because probe takes none.
        Cell r = c.from_source ? eval("probe") : *call::call_function(&probe, nullptr, 0);
        interp::library_frames = outer;
        stack::top = top;
        EXPECT_EQ(type_of(&r), TYPE_LOGIC);
        EXPECT_EQ(r.data1 != 0, c.interpreted);
    }
}

// A fenced call answers a result as a plain call does; a throw aimed past
// it is held (value and name) with the stacks as they were before the call;
// break finds no loop past the fence and raises.
TEST_F(InterpTest, FencedCallHoldsAThrowAndKeepsTheStacks) {
    Cell w = test::load("f g h");
    // The words were loaded before the functions existed. context::get still finds the values set
    // here, because those words look them up in the global context.
    eval("f: func [n] [n * 2] g: func [n] [throw/name n 'away] h: func [n] [break]");
    Cell f = *context::get(blk::at(w.data2, 0));
    Cell g = *context::get(blk::at(w.data2, 1));
    Cell h = *context::get(blk::at(w.data2, 2));
    Cell arg{TYPE_INTEGER, 0, 21, 0};
    Cell held[2];
    Cell* top = stack::top;
    stack::Frame* frames = stack::frame_top;
    // A result is left pushed as a plain call would leave it, one cell above the saved top.
    Cell* out = call::call_fenced(&f, &arg, 1, held);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(int_of(*out), 42);
    EXPECT_EQ(stack::top, top + 1);
    stack::top = top;
    // The throw named 'away has no catch inside g. The fenced call answers nullptr, puts the value
    // (21) and the name into held, clears stack::thrown, and puts both the cell stack and the
    // frame stack back as they were.
    EXPECT_EQ(call::call_fenced(&g, &arg, 1, held), nullptr);
    EXPECT_EQ(stack::thrown, stack::EXIT_NONE);
    EXPECT_EQ(int_of(held[0]), 21);
    EXPECT_EQ(mold(held[1]), "away");
    EXPECT_EQ(stack::top, top);
    EXPECT_EQ(stack::frame_top, frames);
    // break finds no loop past the fence and raises as a C++ exception.
    EXPECT_THROW(call::call_fenced(&h, &arg, 1, held), VyxError);
}

// After an inner recursive call returns, the outer call still reads its own n: "f 3" gives 3. With
// return, the value of the innermost call (0) comes up through every level. In "f 2 10", b + 1 is
// computed and dropped, so the result is 10.
TEST_F(InterpTest, OuterCallReadsItsOwnArgumentsAfterInnerReturns) {
    EXPECT_EQ(mold(eval("f: func [n] [if n > 0 [f n - 1] n] f 3")), "3");
    EXPECT_EQ(mold(eval("f: func [n] [if n > 0 [return f n - 1] n] f 3")), "0");
    EXPECT_EQ(mold(eval("f: func [a b] [if a > 0 [f a - 1 b + 1] b] f 2 10")), "10");
}

TEST_F(InterpTest, NativeHelpers) {
    auto flt = [](double d) {
        Cell c{TYPE_FLOAT, 0, 0, 0};
        set_cell_float(&c, d);
        return c;
    };
    Cell big = flt(2147483647.5), low = flt(-2147483648.0), up = flt(3.9), down = flt(-3.9), nan = flt(NAN);
    // The lambda hands back the raised error, or a default VyxError when nothing was raised, which
    // then fails the id check.
    EXPECT_TRUE(same_id([&] {
        try { helpers::check_float_to_integer(&big); } catch (const VyxError& e) { return e; }
        return VyxError{};
    }(), err::script_out_of_range));
    EXPECT_THROW(helpers::check_float_to_integer(&nan), VyxError);
    // -2147483648.0 is in range and gives INT32_MIN. 2147483647.5 lies past INT32_MAX and raises
    // out_of_range. 3.9 and -3.9 both move toward zero, to 3 and -3.
    EXPECT_EQ(helpers::check_float_to_integer(&low), INT32_MIN);
    EXPECT_EQ(helpers::check_float_to_integer(&up), 3);
    EXPECT_EQ(helpers::check_float_to_integer(&down), -3);
    // The three cases fix the results for the second argument values 1, 0 and 2: 270 with 1 gives
    // -pi/2, while 120 gives -pi/3 with 0 and pi/3 with 2.
    EXPECT_NEAR(helpers::degrees_to_radians(270, 1), -M_PI / 2, 1e-12);
    EXPECT_NEAR(helpers::degrees_to_radians(120, 0), -M_PI / 3, 1e-12);
    EXPECT_NEAR(helpers::degrees_to_radians(120, 2), M_PI / 3, 1e-12);

    // select_in_block on (key, block) arguments: pairs, or every cell.
    Cell args = test::load("b [a 1 b 2 b]");
    // The helper reads its key and block from the argument cells of the top frame, so an anonymous
    // frame is pushed first and popped at the end.
    stack::push_call_frame(&words::frame_anon);
    Cell key = *blk::at(args.data2, 0);  // a word: nothing for the collector to move
    stack::push(&key);
    stack::push(blk::at(args.data2, 1));
    // In [a 1 b 2 b] the first b is at index 2, so both the paired and the every-cell search
    // answer 2.
    EXPECT_EQ(mold(*helpers::select_in_block(false, false)), "2");
    *stack::arguments = key;
    EXPECT_EQ(mold(*helpers::select_in_block(true, false)), "2");
    stack::pop_frame_discard();
}

TEST_F(InterpTest, SourceText) {
    // do accepts a string and evaluates its text.
    EXPECT_EQ(result_of("do \"1 + 2\""), "3");
    Cell out{TYPE_UNSET, 0, 0, 0};
    Cell text = eval("\"7 8\"");
    stack::push(&text);
    // Only the first value of "7 8" is loaded. An empty text gives unset, and text that fails to
    // scan ("1 [") gives the FAILURE_CELL sentinel instead of raising.
    EXPECT_EQ(mold(*helpers::load_value_from_string_into(&text, &out)), "7");
    Cell empty = eval("\"\"");
    const Cell* r = helpers::load_value_from_string_into(&empty, &out);
    EXPECT_EQ(type_of(r), TYPE_UNSET);
    Cell bad = eval("\"1 [\"");
    EXPECT_EQ(helpers::load_value_from_string_into(&bad, &out), &helpers::FAILURE_CELL);
}
