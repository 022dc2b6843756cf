// Small helpers of the interpreter and the natives: number conversions of
// arguments, select in a block, spec blocks from text, and the error! value
// of a caught error. The common argument errors are in datatypes/arg_errors.h
// and loading a value from text in evaluator/scan.h, where the layers below
// reach them.
#pragma once
#include <cstdint>
#include <string_view>

#include "runtime/cell.h"
#include "runtime/cells.h"
#include "runtime/memory.h"
#include "runtime/raise.h"

namespace vyx {

namespace helpers {

// A float! truncated toward zero (out of range raises script/out-of-range);
// any other value answers its integer payload.
int32_t check_float_to_integer(const Cell* value);
double degrees_to_radians(double angle, int mode);
// Looks the key (argument 0) up in the block (argument 1): see helpers.cpp.
Cell* select_in_block(bool push, bool to_block);

// Builds a spec block from compact text: words, 'lit-words, :get-words,
// /refinements, "doc strings", return: and [type! lists]. In a type list a
// datatype name becomes the datatype! value and a typeset name stays a word,
// so that the spec shows it by its name. The specs of the natives and
// actions, declared beside their entries.
Cell* spec_from_text(std::string_view text, Cell* target);

// What `try` answers for a caught error: its error! value. error_of gives
// back the VyxError a caught error! stands for.
Cell* error_at(Cell* target, const VyxError& e);
VyxError error_of(const Cell* error);

}  // namespace helpers
}  // namespace vyx
