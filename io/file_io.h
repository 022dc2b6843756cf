// Files and directories at the level of values: what read, write, delete,
// query and rename of a file! do, and the questions the routines and natives
// ask (exists, make a directory, size). Each operation opens and closes its
// own descriptor. Errors are raised here (access/cannot-open and the refinement
// checks); the platform layer below answers by value.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/actors.h"
#include "runtime/cell.h"

namespace vyx::simple_io {

// read, write, delete, query and rename of a file! are in io/actors.h.

// The path of a file! (from its index) as UTF-8; false when it holds a NUL,
// which no system path can.
bool os_path(const Cell* file, std::string& out);
// Whether the path's text names a directory: it ends with "/", or is "." or
// "..", or ends with "/." or "/..".
bool is_dir_path(const Cell* file);

// Pushes a string! of UTF-8 bytes (a leading byte-order mark skipped) with
// each CR that stands before an LF dropped; the bytes are compacted in place.
// Ill-formed UTF-8 raises access/invalid-utf8, a character that the end cuts
// short included, unless `cut` says the bytes stop before the text does (a
// read of a part): that character is then left out.
Cell* push_text(uint8_t* bytes, size_t n, bool cut = false);
// Pushes a block of the lines of the bytes as strings: each LF ends a line,
// one CR before it is dropped; text after the last LF is one more line.
// UTF-8 is checked as by push_text.
Cell* lines_to_block(const uint8_t* bytes, size_t n, bool cut = false);
// The text of a string-like value from its index, else the value formed.
std::string text_of(const Cell* value);

// Writes a string's text or a binary's bytes over a file without ever
// leaving it cut short (see platform::replace_file); raises cannot-open when
// the whole could not be written, the file then as it was.
void write_replacing(Cell* file, Cell* value);

// The listing of a directory: file! names, sub-directories ending with "/".
const Cell* read_dir(Cell* dir);

bool make_dir(const Cell* dir);
bool exists(const Cell* file);
// The size in bytes of a file; -1 for a directory or a file that cannot be opened.
int64_t size(const Cell* file);

// The whole file in pieces of READ_PIECE bytes (the last may be shorter),
// handed to `each` in order, holding no more than one piece in memory
// (checksum of a file!); access/cannot-open when the file cannot be opened
// or read.
constexpr size_t READ_PIECE = size_t(1) << 20;
void read_pieces(const Cell* file, const std::function<void(const uint8_t*, size_t)>& each);

}  // namespace vyx::simple_io
