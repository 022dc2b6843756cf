// event!: one GUI event, as the backend delivers it or as a program makes it.
//
// Cell: word 0 the header (FLAG_MADE set for `make event!`), word 1 the event
// type id (1 to 38, 0 for a made event given no type), word 2 the data (for a
// made event the node of a block [face window offset picked], or 0; for a
// backend event the index of the backend's record), word 3 the flag bits (a
// made event keeps its key's code point in the low 16 bits).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyx::event {

constexpr uint32_t FLAG_MADE = 0x1000;
constexpr int TYPE_COUNT = 38;
constexpr int FIELD_COUNT = 15;

enum Field : int {
    F_TYPE = 1, F_FACE, F_WINDOW, F_OFFSET, F_KEY, F_PICKED, F_FLAGS, F_AWAY, F_DOWN, F_MID_DOWN,
    F_ALT_DOWN, F_AUX_DOWN, F_CTRL, F_SHIFT, F_ORIENTATION,
};

// The type id of an event word, ignoring case; raises script/not-event-type
// for a word that names no event type.
int id_of_word(const Cell* word);
// The word of a type id (a global word), none for 0 or an id out of range.
Cell word_of_id(int id);

// What the backend answers for a field of one of its own events (the record
// its word 2 names); installed by the backend. Without it every such field
// reads none.
using BackendField = Cell (*)(const Cell* event, int field);
extern BackendField backend_field;

// Pushes a backend event onto the evaluation stack, as a call's argument.
Cell* push(int type_id, uint32_t record, uint32_t flags);

// Registers the datatype and makes the words its values read and compare
// against (kept in the root block while the start collects words).
void init();
void register_type();

}  // namespace vyx::event
