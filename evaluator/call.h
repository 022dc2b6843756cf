// Calling into the evaluator from C++: sort comparators, change handlers,
// tracers and callbacks all come through here. It is also the one header of
// the evaluator that the layers below it include (the lexer's is scan.h):
// what a datatype's actor or a decoder needs of the evaluator is declared
// here and nowhere else.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyx::call {

// Calls any callable (native!, action!, op!, function!, routine!) with
// `count` argument cells given in spec order. Arguments the callable has
// beyond them are filled as an unused refinement is: logic false for a
// refinement and none for each of its arguments (and for locals). The result
// becomes the new top of the current call and is returned. A pending exit
// (stack::thrown) that the callee did not handle is left to the caller.
// Each argument is checked against its spec as a call from source checks it.
Cell* call_function(const Cell* fn, const Cell* args, uint32_t count, const Cell* name = nullptr);
// The same without the checks, for a function! with no compiled body whose
// caller hands it whatever it observes (a tracer hears an unset result as it
// is, whatever its spec says).
Cell* call_function_unchecked(const Cell* fn, const Cell* args, uint32_t count, const Cell* name);

// The same for C++ code that runs Vyx functions in the middle of work of its
// own (an event loop, a widget builder, the line editor), where a non-local
// exit must not cut the stacks from under it. A throw aimed past the call
// stops there: its value and name go into `held` (two cells), the stacks are
// as they were before the call, and the result is null; the C++ code ends
// its work and throws it on with stack::throw_value. break, continue, return
// and exit find no target past the call and raise their errors.
Cell* call_fenced(const Cell* fn, const Cell* args, uint32_t count, Cell* held, const Cell* name = nullptr);

// Evaluates the whole block as interp::eval_whole_block does (see there).
void eval_block(const Cell* block, bool keep);
// The innermost block under evaluation (an error's near), none when there is none.
Cell current_block();
// The value of a word (any word type), by reference into its context; raises
// the context's errors. Only good until the next allocation.
const Cell* word_value(const Cell* word);
// The cells of a callable's frame before its locals: its arguments and each
// refinement's flag and arguments.
uint32_t frame_width(const Cell* callable);
// The native! (native_table) or action! of the number into target; false for
// a number that names none.
bool make_native_value(int type, uint32_t number, Cell* target);

}  // namespace vyx::call
