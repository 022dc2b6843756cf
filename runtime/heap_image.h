// Heap images: every live buffer of the heap written out as the series frames
// that would hold it, and taken in again whole by another process.
//
// A buffer comes back under the node it had: nothing in a cell, a context
// record, a hash index or any other record that names nodes changes, so
// taking an image in is copying its frames and pointing each node at its
// buffer, one pass over its node table. The price is that an image only holds
// for a process whose C++ side names the same nodes: one that made the same
// heap, by the same steps, up to the moment the image replaces it (the
// booted library: boot/library_image.h checks that).
//
// Layout (little-endian), from a page boundary of the bytes written:
//   "VYXHEAP" 0, version, segment count, the highest node, live nodes,
//   live bytes, the table's base and a word unused; then per segment its
//   offset (from the image's start, a multiple of the page size), its chunk
//   bytes and whether it is one big series; per node frame up to the highest
//   node's, its first free node and how many it has; then the node table, a
//   word for each node from 0 to the highest: the table's base plus the
//   offset of its chunk from the image's start (even), or for a node that
//   holds none its slot as a start-up leaves it, the
//   link to the next free node of its frame (odd) or 0. A segment is laid out as the OS block of a frame: the chunks begin
//   where a frame's data starts (SEGMENT_DATA bytes in), each a SeriesBuffer
//   header, its data and 4 spare bytes, in node order. A block with much
//   empty room keeps only some of it. A buffer's bytes
//   outside its head and tail are written as zeros, and its flags keep only
//   what the buffer is (unit, kind, ownership, marks of library code and
//   what the collector learnt of its cells), so that the same heap always
//   gives the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/memory.h"

namespace vyx::heap_image {

// Where a segment's chunks begin, from the start of its page-aligned block.
uint32_t segment_data();

// Appends the image of the live heap to `out`, whose size must be a multiple
// of the page size. Run right after a full collection: every buffer in the
// frames is then live.
void write(std::vector<uint8_t>& out);

// Whether `length` bytes begin with a well-formed image: its header and its
// segments inside the bytes. Answers the bytes the image takes.
size_t check(const uint8_t* data, size_t length);

// Replaces the heap by the image's (checked before): every buffer the
// process made goes, the image's frames come in, each node names its buffer
// again, and the free nodes are threaded anew, one pass over the chunks,
// which checks each (it fits its segment, names a node above the one before
// it, the node table names it there). False when one does not: the heap is
// then no use, and the process must end.
// `embedded`: the image lies in the executable's own read-only data, and
// its frames are read from the executable's file (see
// platform::copy_executable_data), not copied from where it is mapped. The
// build wrote its bytes beside the code that reads them: the pass is over
// the node table alone, whose offsets must rise and fall inside the
// segments, and the chunks are not read; the free nodes' slots are the
// table's words, threaded by the build. An image of one frame has a base
// that makes each word its chunk's address once the frame's block lies at
// PLACED_AT: a start-up places it there when nothing else lies there, and
// the table becomes the node slots as it stands, checked no further.
bool adopt(const uint8_t* data, size_t length, bool embedded);

// Where an image of one frame has its frame's block when it can.
constexpr uintptr_t PLACED_AT = 0xC0000000;

}  // namespace vyx::heap_image
