// Standard input, read through one buffer whatever asks for it: keys for
// the line editor, a line for `input-stdin`, raw bytes for `read-stdin`,
// piped lines for the console and `ask`. Bytes read ahead (a paste,
// typed-ahead keys) stay queued for the next read, across edits.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"

namespace vyx::console {

struct Reader {
    uint8_t bytes[8192];
    size_t at = 0;
    size_t end = 0;
    bool ended = false;  // a read gave no byte: standard input is over
};
extern Reader reader;

// Reads what is there into the room behind the queued bytes (moving them
// to the front first). False at the end of the input (or a read that keeps
// failing).
bool read_more();
// Appends one line to `line` without its line feed; false when the input
// had ended before any character came. Text is UTF-8; a byte that starts no
// well-formed character reads as U+FFFD.
bool read_line(Cell* line);

}  // namespace vyx::console
