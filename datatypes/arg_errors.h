// The common argument errors, raised from any layer that checks its own
// arguments: a value of a type the spec (or the handler's own rule) refuses,
// and a make whose argument the datatype cannot build from. The error names
// the running call and the spec word of the argument, read from the frames.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyx {

namespace helpers {

// Raises script/expect-arg for the running function's argument number `n`
// (0-based among its spec arguments) when the typeset does not allow the value.
const Cell* typecheck_argument(int n, const Cell* typeset, const Cell* value);
// The same error for a value the handler refuses by its own rule.
[[noreturn]] void raise_expect_arg(int n, int type);
[[noreturn]] void raise_bad_make_arg(int type, const Cell* value);

}  // namespace helpers
}  // namespace vyx
