// The compiled body of attempt (control.vyx): the block under try (try/all
// with /safer), the try native called as the Vyx body calls it.
#include "datatypes/simple.h"
#include "datatypes/runtime_words.h"
#include "evaluator/compiled.h"
#include "evaluator/natives.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::control {

VYX_COMPILED_BODY(attempt_body, "attempt", "library/lang/control.vyx", "code [block!] /safer") {
    Cell code = stack::arguments[0];
    const Cell* value = nullptr;
    // A block of one value that evaluating runs nothing and cannot fail on
    // (see compiled::value_as_is): try would answer that value as it stands,
    // with no trap to set.
    if (code.data1 + 1 == blk::size(code.data2))
        value = compiled::value_as_is(node_buffer(code.data2)->code_cells() + code.data1);
    if (!value) {
        // try's refinements: /all (no argument) and /keep.
        const int refinements[2] = {logic::truth(stack::arguments + 1) ? 1 : -1, -1};
        value = compiled::call_native(words::try_, natives::N_TRY, &code, 1, refinements);
        if (!value) return true;
    }
    stack::store_result_only(type_of(value) == TYPE_ERROR ? &NONE_CELL : value);
    return true;
}

}  // namespace vyx::control
