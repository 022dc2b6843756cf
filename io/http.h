// HTTP requests at the level of values: what read and write of an http or
// https url! do. One synchronous request each; the reply's body comes back as
// text, bytes or lines, and with /info as [status headers body].
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/actors.h"
#include "runtime/cell.h"

namespace vyx::simple_io {

// The request itself (read and write of a url!) is in io/actors.h.

// Pushes a map! of header lines ("Name: value" each ending with CR LF; the
// last may end without): each name a word key, each value a string!, and a
// name met more than once (ignoring case) a block of its values in order.
// The value starts after the colon and any spaces or tabs.
const Cell* parse_headers(const char* text, size_t n);

}  // namespace vyx::simple_io
