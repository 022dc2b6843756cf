// The compiled body of attempt (control.vyx): the block under try (try/all
// with /safer), the try native called as the Vyx body calls it.
#include "datatypes/simple.h"
#include "datatypes/runtime_words.h"
#include "evaluator/compiled.h"
#include "evaluator/interpreter.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::control {

namespace {

// The value of a block that evaluating runs nothing for and cannot fail on,
// pushed: try would answer that value as it stands, with no trap to set. A
// block of one value (see compiled::value_as_is), or one whole expression
// its decoded form takes at once (see interp::quick_block_value). Answers
// as quick_block_value does.
int value_untrapped(const Cell* code) {
    if (code->data1 + 1 == blk::size(code->data2)) {
        const Cell* v = compiled::value_as_is(node_buffer(code->data2)->code_cells() + code->data1);
        if (!v || stack::top + 1 >= stack::limit) return interp::tracing ? 0 : -1;
        stack::push(v);
        return 1;
    }
    return interp::quick_block_value(code);
}

// attempt's answer for the block's value: none for an error! value.
void answer(Cell* value) {
    if (type_of(value) == TYPE_ERROR) *value = NONE_CELL;
}

}  // namespace

VYX_COMPILED_BODY(attempt_body, "attempt", "library/lang/control.vyx", "code [block!] /safer") {
    Cell code = stack::arguments[0];
    Cell* value;
    if (value_untrapped(&code) > 0) {
        value = stack::top - 1;
    } else {
        // An error's value would be dropped for none: none it is at once.
        value = compiled::call_try(code, logic::truth(stack::arguments + 1), false);
        if (!value) return true;
    }
    answer(value);
    stack::store_result_only(value);
    return true;
}

// A call made by the word alone (no /safer) on a block that needs no trap.
compiled::Answer attempt_instant(const Cell* args) {
    int untrapped = value_untrapped(args);
    if (untrapped <= 0) return untrapped < 0 ? compiled::INSTANT_NEVER : compiled::INSTANT_LATER;
    answer(stack::top - 1);
    return compiled::INSTANT_VALUE;
}
const compiled::InstantRow attempt_instant_row{attempt_body, attempt_instant};
const compiled::TrapRow attempt_trap_row{attempt_body, answer};

}  // namespace vyx::control
