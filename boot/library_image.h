// The booted library as an image. The build runs the library's boot
// (tools/gen_boot_data: the modules evaluated as a start-up would evaluate
// them) and writes what it made: the whole heap (contexts with their words and
// values, function bodies bound, objects, typesets, maps, the symbol table)
// and the little C++ state beside it. A start-up then takes the heap in whole
// (runtime/heap_image.h), runs the statements the library marks to run at
// every start (`_at-start`), and is done: it evaluates no module.
//
// The heap's nodes keep their ids, so the image holds only for a runtime
// whose initialisation made the same heap: the image carries a fingerprint of
// what the initialisation had made when the build took it (symbols, nodes,
// global words, the routines' and natives' declarations), and a start-up
// whose own differs evaluates the modules instead (a process that starts the
// runtime a second time, as the unit tests do, has one: the datatype registry
// keeps event! from the first). The record also carries the C++ variables
// the initialisation's heap-making steps set (boot/init.h's
// carry_initialised): the first start of a process from the executable's own
// image sets them from it and runs none of those steps, so it has made
// nothing to compare; a runtime that ran them takes an image in only when
// they set what the record carries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/carried_state.h"
#include "runtime/cell.h"

namespace vyx::library_image {

// The build: the fingerprint of the runtime as its initialisation left it,
// and the state it carries (call right after init_base, before the boot).
void note_initialised();
// The build, after the boot (the modules defined, boot-only words set for
// the statements that run at every start, the stack empty): a full
// collection, then the image appended to `out` (whose size is a multiple of
// the page size). False when the heap holds what no image can (an external
// handle's object).
bool write(std::vector<uint8_t>& out);

// A start-up: whether `length` bytes (from a page boundary) hold an image
// for this runtime, and when they do, the heap taken in from it. The
// initialisation must have just run.
// `embedded`: the bytes are the boot data embedded in the executable, built
// with it (runtime/heap_image.h reads them from its file).
// `adopted`: the runtime was initialised from the image's record
// (carried_state), which is then not compared with what it made.
enum class Load { done, malformed, other_runtime };
Load load(const uint8_t* data, size_t length, bool embedded, bool adopted = false);

// Before the runtime's initialisation: the state an image's record carries
// for it (boot/init.h's init_base), when the image is well-formed and its
// record carries as much as this build's initialisation sets; none
// otherwise.
std::optional<Carried> carried_state(const uint8_t* data, size_t length);

// The statements that run at every start, as the boot met them: module
// paths (file!) and blocks, in turn; none until the boot records one.
Cell* at_start_list();
// Starts the list, empty, kept in the root block.
void begin_at_start_list();

// Everything the global context reaches, written out as text: each buffer
// (numbered in the order a walk from the global context meets it) with its
// kind and length, then its cells (headers whole, nodes by their numbers,
// symbols by name) or its bytes. Two boots that made the same library write
// the same text, whichever way they made it.
std::string describe();

}  // namespace vyx::library_image
