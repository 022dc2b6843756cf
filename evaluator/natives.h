// The natives table: built-in functions by native number. An entry reads its
// arguments at stack::arguments and writes the result slot; it takes the
// check flag (1: test the argument types against the spec) and one integer
// per refinement: -1 when absent, else the index of its first argument cell.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyx::natives {

using Entry = void (*)(int check, const int* refinements);

constexpr uint32_t CAPACITY = 120;
extern Entry table[CAPACITY];
// One per native: 1 when its body runs as an opaque frame (runtime/raise.h:
// a raise below it unwinds), 0 for the natives of `jumped_over`, whose bodies
// and all they call have nothing to undo (scripts/check_jump_path.py reads
// this list from the executable and checks them).
extern uint8_t opaque[CAPACITY];
extern const Entry jumped_over[];
// The numbers other code names (the interpreter's fast comparisons, the
// operators, the control natives); their declarations use these names.
enum Number : uint32_t {
    N_IF = 1, N_UNLESS = 2, N_EITHER = 3, N_ANY = 4, N_ALL = 5, N_WHILE = 6, N_UNTIL = 7, N_LOOP = 8,
    N_FOREVER = 10, N_FUNC = 14, N_FUNCTION = 15, N_DOES = 16, N_HAS = 17, N_DO = 20, N_GET = 21,
    N_SET = 22, N_EQUAL = 25, N_NOT_EQUAL = 26, N_STRICT_EQUAL = 27, N_LESSER = 28, N_GREATER = 29,
    N_LESSER_OR_EQUAL = 30, N_GREATER_OR_EQUAL = 31, N_SAME = 32, N_NOT = 33, N_TYPE_Q = 34,
    N_TRY = 70, N_BREAK = 77, N_CONTINUE = 78, N_EXIT = 79, N_RETURN = 80, N_THROW = 81, N_CATCH = 82,
};

// Fills the table: the C++ side of the natives, which every start needs.
void init();
// Defines in the global context the words of the datatypes, every native of
// the native table (native_table.h) with its spec, the generic actions and
// the infix operators made from them. The booted library's image carries
// these values ready-made: a start-up that takes it in makes none of them and
// takes their nodes from it instead (heap_refs below).
void make_values();

// The nodes the natives' C++ side names in the heap make_values built: the
// block of native! values, that of action! values and the print buffer.
struct HeapRefs {
    uint32_t values;
    uint32_t actions;
    uint32_t print;
};
HeapRefs heap_refs();
// Names them again, in a heap taken in from an image of one make_values built.
void adopt_heap_refs(const HeapRefs& refs);


// Sets the words of a block from successive values of a series (or every
// word to one value), as `set` with a block does; foreach steps with it too.
void set_words_from_series(const Cell* words, const Cell* values, bool any, bool only, bool some,
                           Cell* held = nullptr);

// try's evaluation of a block in the call frame pushed for it (the native's,
// or one named try that library code pushes to call it as the native): the
// block's value, or the error! value of an error it raised, in the frame's
// result slot. all: also stops break, continue, return, exit and throw;
// keep: the error keeps the call trace. A caller that makes none of the
// error (attempt) passes error_wanted false: none! stands for it then.
void try_block(Cell block, bool all, bool keep, bool error_wanted = true);

// Run by `wait` after its sleep: one round of a live view's event loop
// (the terminal backend installs it; null until then).
extern void (*wait_events_hook)();

}  // namespace vyx::natives
