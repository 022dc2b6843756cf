// The lexer's entries for code below the evaluator: scanning text to values,
// the type of a one-token text, the readers of `to` and `make` from strings,
// and loading one value from a string. The datatypes reach the lexer through
// this header alone; lexer.h adds the trace callbacks and start-up.
#pragma once
#include <cstdint>
#include <string_view>

#include "runtime/cell.h"

namespace vyx::lexer {

struct Tracer;  // a trace callback (lexer.h)

// The single entry of every scan. Flags as the callers need them:
//   one_value   stop after the first complete value
//   full_scan   0 selects prescan mode
//   load        store values (and raise errors when full_scan is set too)
//   keep_block  with one_value, still give a block
// `bytes` must not move during the scan (never a collected buffer: the string
// and binary entries below copy into the scan's own scratch). With load, the
// values go out: with one_value and without keep_block the first value alone
// (appended to `target` when given, else written to `result`); otherwise all
// of them, appended to `target`, or as a new block! in `result` (an empty
// scan gives an empty block); a scan that stopped on an error it does not
// raise leaves none. `result` and `target` must be cells the collector sees.
// `consumed` receives characters when `input` is a string!, bytes otherwise.
// Returns the type of the last token (error! when an error stopped a scan
// that does not raise). `input` is the value a trace callback sees.
int scan_utf8_source(Cell* result, const uint8_t* bytes, uint32_t length, bool one_value, bool full_scan,
                     bool load, bool keep_block, uint32_t* consumed, const Tracer* tracer,
                     const Cell* input, Cell* target);

// The same over a string! from its index (`count` characters, -1 to the tail)
// or a binary! (`count` bytes). The text is copied to UTF-8 in scratch memory
// owned by this scan.
int scan_string_value(Cell* result, const Cell* str, int32_t count, bool one_value, bool full_scan,
                      bool load, bool keep_block, uint32_t* consumed, const Tracer* tracer, Cell* target);

// Loads all of a UTF-8 text into a new block! written to `result` (the plain
// transcode); errors are raised.
void load_block(Cell* result, std::string_view utf8);

// The type the text scans to as one value, without storing anything (the
// name check of words made from issues, refinements and strings): 0 when the
// text is empty, error! when it is not valid. `consumed` tells whether the
// whole text was that one value.
int scan_single_token_type(std::string_view utf8, uint32_t* consumed = nullptr);

// Conversion readers for `to` and `make` from strings: they read `count`
// characters of a string! (any unit width) from `pos` (counted from the
// value's head) and report failure through `code` (0 when the text read)
// instead of raising.
//   integer: optional sign, digits, ' skipped; -1 for any other character,
//            -2 for an overflow (-2147483648 itself reads).
//   float:   at most 312 characters, a comma read as the decimal mark; -1
//            (and NaN) for a longer or malformed text.
//   tuple:   3 to 12 dot-separated parts 0-255, written into `result`.
//   money:   optional sign, optional three-letter currency code and $, the
//            amount with ' separators and at most one dot; into `result`.
int32_t load_integer_syntax(const Cell* str, uint32_t pos, uint32_t count, int& code);
double load_float_syntax(const Cell* str, uint32_t pos, uint32_t count, int& code);
void load_tuple_syntax(const Cell* str, uint32_t pos, uint32_t count, int& code, Cell* result);
void load_money_syntax(const Cell* str, uint32_t pos, uint32_t count, int& code, Cell* result);

}  // namespace vyx::lexer

namespace vyx::helpers {

// Scans the whole string as source into `out` (a block). Answers the
// block's first value; unset! (in out) for an empty text; the shared failure
// cell (FAILURE_CELL) when the text is not valid source to its end.
const Cell* load_value_from_string_into(const Cell* str, Cell* out);
// The same with the current call's result slot as out.
const Cell* load_value_from_string(const Cell* str);
extern const Cell FAILURE_CELL;

}  // namespace vyx::helpers
