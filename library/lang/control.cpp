// The compiled body of attempt (control.vyx): the block under try (try/all
// with /safer), the try native called as the Vyx body calls it.
#include "datatypes/simple.h"
#include "datatypes/runtime_words.h"
#include "evaluator/compiled.h"
#include "evaluator/natives.h"
#include "runtime/stack.h"

namespace vyx::control {

VYX_COMPILED_BODY(attempt_body, "attempt", "library/lang/control.vyx", "code [block!] /safer") {
    // try's refinements: /all (no argument) and /keep.
    const int refinements[2] = {logic::truth(stack::arguments + 1) ? 1 : -1, -1};
    Cell code = stack::arguments[0];
    Cell* value = compiled::call_native(words::try_, natives::N_TRY, &code, 1, refinements);
    if (!value) return true;
    if (type_of(value) == TYPE_ERROR) *value = Cell{TYPE_NONE, 0, 0, 0};
    stack::store_result_only(value);
    return true;
}

}  // namespace vyx::control
