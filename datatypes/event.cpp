#include "datatypes/event.h"

#include <string_view>

#include "datatypes/context.h"
#include "datatypes/registry.h"
#include "datatypes/routine_table.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace vyx::event {

BackendField backend_field = nullptr;

namespace {

const char* const type_names_by_id[TYPE_COUNT + 1] = {
    nullptr,    "down",     "up",       "mid-down", "mid-up",  "alt-down",  "alt-up",   "aux-down",
    "aux-up",   "click",    "dbl-click", "wheel",   "over",    "key",       "key-down", "key-up",
    "ime",      "focus",    "unfocus",  "enter",    "zoom",    "pan",       "rotate",   "two-tap",
    "press-tap", "select",  "change",   "menu",     "close",   "move",      "resize",   "moving",
    "resizing", "time",     "drawing",  "scroll",   "minimize", "maximize", "restore",
};

const char* const field_names[FIELD_COUNT + 1] = {
    nullptr, "type", "face", "window", "offset", "key", "picked", "flags", "away?", "down?", "mid-down?",
    "alt-down?", "aux-down?", "ctrl?", "shift?", "orientation",
};

struct FlagWord {
    const char* name;
    uint32_t bit;
};
// In bit order: a flags block lists its words so.
const FlagWord flag_words[] = {
    {"aux-down", 0x400000},  {"alt-down", 0x800000}, {"mid-down", 0x1000000},
    {"down", 0x2000000},     {"away", 0x4000000},    {"control", 0x10000000},
    {"shift", 0x20000000},   {"alt", 0x40000000},    {"command", 0x80000000},
};
constexpr int FLAG_WORD_COUNT = int(sizeof flag_words / sizeof flag_words[0]);

// The bit each boolean field tests, by field index.
uint32_t field_bit(int field) {
    switch (field) {
    case F_AWAY: return 0x4000000;
    case F_DOWN: return 0x2000000;
    case F_MID_DOWN: return 0x1000000;
    case F_ALT_DOWN: return 0x800000;
    case F_AUX_DOWN: return 0x400000;
    case F_CTRL: return 0x10000000;
    case F_SHIFT: return 0x20000000;
    default: return 0;
    }
}

// Made by the first use of an event's words (a start-up that makes no
// event looks none of them up), while the words made are kept in the root
// block: the type words as global word cells, and the canonical symbols the
// lookups compare against.
bool words_made = false;
Cell type_words[TYPE_COUNT + 1];
int32_t type_symbols[TYPE_COUNT + 1];
int32_t field_symbols[FIELD_COUNT + 1];
Cell flag_cells[FLAG_WORD_COUNT];
int32_t flag_symbols[FLAG_WORD_COUNT];
int32_t spec_face, spec_window, spec_offset, spec_picked, spec_type, spec_key, spec_flags;

int32_t canonical(const Cell* w) { return symbol::resolve(word::symbol_of(w)); }
int32_t canonical_of(const char* name) { return symbol::resolve(symbol::make(name)); }

void init_words();
void need_words() {
    if (!words_made) init_words();
}

int type_id_of_symbol(int32_t sym) {
    need_words();
    for (int id = 1; id <= TYPE_COUNT; id++)
        if (type_symbols[id] == sym) return id;
    return 0;
}

int field_of_word(const Cell* w) {
    need_words();
    int32_t sym = canonical(w);
    for (int f = 1; f <= FIELD_COUNT; f++)
        if (field_symbols[f] == sym) return f;
    return 0;
}

bool is_made(const Cell* e) { return (e->header & FLAG_MADE) != 0; }

// A made event's block cell i (0 face, 1 window, 2 offset, 3 picked).
const Cell* block_cell(const Cell* e, uint32_t i) {
    if (!e->data2) return nullptr;
    Node n = e->data2;
    return i < blk::size(n) ? blk::at(n, i) : nullptr;
}

Cell flags_block(uint32_t flags) {
    need_words();
    Cell b;
    blk::make_at(&b, 4);
    for (int i = 0; i < FLAG_WORD_COUNT; i++)
        if (flags & flag_words[i].bit) blk::append(&b, &flag_cells[i]);
    return b;
}

Cell read_field(const Cell* e, int field) {
    const Cell none = NONE_CELL;
    if (field == F_TYPE) return word_of_id(int(e->data1));
    if (uint32_t bit = field_bit(field)) return Cell{TYPE_LOGIC, (e->data3 & bit) ? 1u : 0u, 0, 0};
    if (!is_made(e)) return backend_field ? backend_field(e, field) : none;
    switch (field) {
    case F_FACE: case F_WINDOW: {
        const Cell* c = block_cell(e, field == F_FACE ? 0 : 1);
        return c ? *c : none;
    }
    case F_OFFSET: {
        const Cell* c = block_cell(e, 2);
        return c ? *c : Cell{TYPE_PAIR, 0, 0, 0};
    }
    case F_PICKED: {
        const Cell* c = block_cell(e, 3);
        return c ? *c : Cell{TYPE_INTEGER, 0, 0, 0};
    }
    case F_KEY: {
        uint32_t cp = e->data3 & 0xFFFF;
        return cp ? Cell{TYPE_CHAR, 0, cp, 0} : none;
    }
    case F_FLAGS: return flags_block(e->data3);
    default: return none;  // orientation
    }
}

// What a spec's word or get-word stands for: the value it refers to when it
// is bound and has one there, else the word itself left as it was.
Cell spec_value(const Cell* v) {
    int t = type_of(v);
    if (t == TYPE_LIT_WORD) {
        Cell w = *v;
        set_cell_type(&w, TYPE_WORD);
        return w;
    }
    if ((t == TYPE_WORD || t == TYPE_GET_WORD) && word::ctx_of(v)) {
        const Cell* bound = context::get_value_ptr(word::symbol_of(v), word::ctx_of(v));
        return bound ? *bound : Cell{TYPE_UNSET, 0, 0, 0};
    }
    return *v;
}

const Cell* make(Cell*, Cell* spec, int) {
    static Cell result;
    uint32_t id = 0, flags = 0;
    Cell face = NONE_CELL, window = NONE_CELL, offset{TYPE_PAIR, 0, 0, 0}, picked{TYPE_INTEGER, 0, 0, 0};
    bool data = false;
    need_words();
    if (type_of(spec) == TYPE_BLOCK) {
        uint32_t n = blk::size(spec->data2);
        for (uint32_t i = spec->data1; i < n; i++) {
            Cell key = *blk::at(spec->data2, i);
            if (type_of(&key) != TYPE_SET_WORD || i + 1 >= n) continue;
            Cell value = spec_value(blk::at(spec->data2, i + 1));
            i++;
            int32_t name = canonical(&key);
            int vt = type_of(&value);
            if (name == spec_type) {
                if (vt == TYPE_WORD) id = uint32_t(id_of_word(&value));
            } else if (name == spec_key) {
                if (vt == TYPE_CHAR) flags |= value.data2 & 0xFFFF;
            } else if (name == spec_flags) {
                if (vt != TYPE_BLOCK) continue;
                uint32_t m = blk::size(value.data2);
                for (uint32_t k = value.data1; k < m; k++) {
                    const Cell* f = blk::at(value.data2, k);
                    if (type_of(f) != TYPE_WORD) continue;
                    int32_t s = canonical(f);
                    for (int b = 0; b < FLAG_WORD_COUNT; b++)
                        if (flag_symbols[b] == s) flags |= flag_words[b].bit;
                }
            } else if (name == spec_face || name == spec_window) {
                if (vt != TYPE_OBJECT) continue;
                (name == spec_face ? face : window) = value;
                data = true;
            } else if (name == spec_offset) {
                if (vt != TYPE_PAIR && vt != TYPE_POINT2D) continue;
                offset = value;
                data = true;
            } else if (name == spec_picked) {
                if (vt != TYPE_INTEGER) continue;
                picked = value;
                data = true;
            }
        }
    }
    Node node = 0;
    if (data) {
        // The values stay reachable through the spec while the block is made.
        Cell b;
        blk::make_at(&b, 4);
        for (const Cell* c : {&face, &window, &offset, &picked}) {
            Cell v = *c;
            clear_new_line_flag(&v);
            blk::append(&b, &v);
        }
        node = b.data2;
    }
    result = Cell{TYPE_EVENT | FLAG_MADE, id, node, flags};
    return &result;
}

int form(Cell*, Cell* buffer, int part) { return string::concatenate_literal(buffer, "event", part); }

int mold(Cell* value, Cell* buffer, bool, bool, bool, int part, int) { return form(value, buffer, part); }

const Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, bool) {
    static Cell result;
    Cell p = path ? *path : NONE_CELL, el = *element;
    int field = is_any_word(type_of(element)) && type_of(element) != TYPE_ISSUE ? field_of_word(element) : 0;
    if (!value) {
        if (!field) raise_error(err::script_invalid_path, &p, &el);
        result = read_field(parent, field);
        return &result;
    }
    if (field != F_TYPE) raise_error(err::script_bad_path_set, &p, &el);
    if (type_of(value) != TYPE_WORD) {
        Cell v = *value;
        raise_error(err::script_bad_path_set, &p, &v);
    }
    parent->data1 = uint32_t(id_of_word(value));
    return value;
}

// Any two events are equal, whatever they hold; they have no order.
int compare(Cell*, Cell* b, int op) {
    if (type_of(b) != TYPE_EVENT) return NOT_COMPARABLE;
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SORT: case COMP_CASE_SORT:
    case COMP_SAME: case COMP_FIND:
        return 0;
    default:
        return NOT_COMPARABLE;
    }
}

const Cell* pick(Cell* e, int index, Cell* boxed_index) {
    static Cell result;
    int t = type_of(boxed_index);
    if (is_any_word(t) && t != TYPE_ISSUE) {
        index = field_of_word(boxed_index);
        if (!index) {
            Cell w = *boxed_index, ev = *e;
            raise_error(err::script_cannot_use, &w, &ev);
        }
    } else if (t != TYPE_INTEGER || index < 1 || index > FIELD_COUNT) {
        Cell i = *boxed_index;
        raise_error(err::script_out_of_range, &i);
    }
    result = read_field(e, index);
    return &result;
}

// A made event keeps its block alive; a backend event's word 2 is an index.
void mark(const Cell* c) {
    if ((c->header & FLAG_MADE) && c->data2) collector::mark_series_node(c->data2);
}

void init_words() {
    // Made by a lookup whose caller may hold places in series: nothing moves.
    collector::Pause no_collection;
    bool was = word::collecting;
    word::collecting = true;
    for (int id = 1; id <= TYPE_COUNT; id++) {
        type_words[id] = word::load(type_names_by_id[id]);
        type_symbols[id] = canonical(&type_words[id]);
    }
    for (int f = 1; f <= FIELD_COUNT; f++) field_symbols[f] = canonical_of(field_names[f]);
    for (int i = 0; i < FLAG_WORD_COUNT; i++) {
        flag_cells[i] = word::load(flag_words[i].name);
        flag_symbols[i] = canonical(&flag_cells[i]);
    }
    spec_type = field_symbols[F_TYPE];
    spec_face = field_symbols[F_FACE];
    spec_window = field_symbols[F_WINDOW];
    spec_offset = field_symbols[F_OFFSET];
    spec_picked = field_symbols[F_PICKED];
    spec_key = field_symbols[F_KEY];
    spec_flags = field_symbols[F_FLAGS];
    word::collecting = was;
    words_made = true;
}

// The datatype's own word, made at registration.
void init_type_word() {
    bool was = word::collecting;
    word::collecting = true;
    Cell type_word = word::load("event!");
    type_names[TYPE_EVENT].word = uint32_t(word::symbol_of(&type_word));
    Cell dt{TYPE_DATATYPE, TYPE_EVENT, 0, 0};
    context::set(&type_word, &dt);
    word::collecting = was;
}

// Registered last of the datatypes, by the library's start, just before the
// view engine is defined.
VYX_ROUTINE(register_event_type, "_register-event-type", "") {
    if (!type_names[TYPE_EVENT].name) register_type();
    // Every start-up makes its own symbols (a process may start twice: the
    // unit tests do).
    words_made = false;
    init_type_word();
    Cell dt{TYPE_DATATYPE, TYPE_EVENT, 0, 0};
    stack::store_result_only(&dt);
}

// external!: event! is registered late in the start, but the typesets made
// before it (and the argument types read from them) take it in from the first.
VYX_ROUTINE(external_typeset, "_external-typeset", "") {
    Cell ts = typeset::empty();
    typeset::add(&ts, TYPE_EVENT);
    stack::store_result_only(&ts);
}

bool event_q(const Cell* value) { return type_of(value) == TYPE_EVENT; }
VYX_TYPED_ROUTINE(event_q, "event?", "value [any-type!] return: [logic!]");

// The terminal has no queue of its own to send an event to.
bool send_event_os(const Cell*, bool) { return false; }
VYX_TYPED_ROUTINE(send_event_os, "send-event-os", "event [event!] queued? [logic!] return: [logic!]");

}  // namespace

int id_of_word(const Cell* w) {
    int id = type_id_of_symbol(canonical(w));
    if (!id) {
        Cell v = *w;
        set_cell_type(&v, TYPE_WORD);
        raise_error(err::script_not_event_type, &v);
    }
    return id;
}

Cell word_of_id(int id) {
    need_words();
    return id >= 1 && id <= TYPE_COUNT ? type_words[id] : NONE_CELL;
}

Cell* push(int type_id, uint32_t record, uint32_t flags) {
    Cell e{TYPE_EVENT, uint32_t(type_id), record, flags};
    return stack::push(&e);
}

void init() {
    register_type();
    words_made = false;
    init_type_word();
}

void register_type() {
    Registration(TYPE_EVENT, 0, "event!")
        .marker(mark)
        .on<A_MAKE>(make)
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .on<A_EVAL_PATH>(eval_path)
        .on<A_COMPARE>(compare)
        .on<A_PICK>(pick)
        .commit();
}

}  // namespace vyx::event
