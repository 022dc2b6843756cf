// What the datatypes' actors ask of io: the reads, writes, deletes, queries
// and renames of a file!, the request behind read and write of an http or
// https url!, and image!'s codecs and pixel store (image_codecs.h and
// image_store.h stand on the runtime alone). The one io header that
// datatypes/ includes; the bodies are in file_io.cpp and http.cpp.
#pragma once
#include <cstdint>
#include <vector>

#include "io/image_codecs.h"
#include "io/image_store.h"
#include "runtime/cell.h"
#include "runtime/platform/files.h"

namespace vyx::simple_io {

// read of a file!: a binary!, a string! (CR LF folded), a block of lines, or
// for a directory its listing; the result is pushed on the stack.
const Cell* read(Cell* file, Cell* part, Cell* seek, bool binary, bool lines);
// The file's bytes whole, read straight into `out`; raises cannot-open.
void read_bytes(const Cell* file, platform::Bytes& out);
// write of a value to a file!, or to standard output when file is null.
void write(Cell* file, Cell* value, Cell* part, Cell* seek, bool binary, bool append, bool lines);
bool remove(const Cell* file);
bool rename(const Cell* from, const Cell* to);
// The last-write time as a date! in UTC written into `out`; false (and out
// untouched) when the path cannot be queried or names a file with a trailing "/".
bool query(const Cell* file, Cell* out);

// Performs one request. `method` is a word (GET, HEAD and POST known by
// their canonical symbol, any other sent as its name upper-cased); `headers`
// a block of name/value pairs or null (then the three default headers go);
// `data` a string! or binary! or null (never sent with GET or HEAD). Pushes
// the result: a binary! (binary), a block of lines (lines) or a string!, and
// with `info` the block [status headers body]; returns &NONE_CELL, pushing
// nothing, when the request failed. Raises invalid-arg for a header name or
// value that could not go out as one header line.
const Cell* request_http(const Cell* method, const Cell* url, const Cell* headers, const Cell* data, bool binary,
                         bool lines, bool info);

}  // namespace vyx::simple_io
