/*
 * Implements typeset!: a set of type ids held in the cell's three data words, which union,
 * intersection, xor and complement handle as plain bits. Specs are read by from_block, which can
 * resolve fixed family names such as number! without any word values, and by make, which takes
 * each word's value. mold lists the member types by name in id order. Equality compares all bits,
 * while sorting orders by how many types a set holds.
 */
#include "datatypes/typeset.h"

#include <cstring>
#include <string>

#include "datatypes/registry.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "runtime/stack.h"
#include "runtime/cells.h"
#include "runtime/raise.h"

namespace vyx::typeset {

Cell all_but_unset() {
    Cell ts{TYPE_TYPESET, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    remove(&ts, TYPE_UNSET);
    return ts;
}

Cell any_type() { return Cell{TYPE_TYPESET, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}; }

static void merge(Cell* ts, const Cell* other) {
    ts->data1 |= other->data1;
    ts->data2 |= other->data2;
    ts->data3 |= other->data3;
}

// Reads a type spec block from its index to its end. With fixed_names, words resolve first through
// by_name and the event! case, and otherwise through their value. A datatype adds one type, a
// typeset joins, a nested block is skipped and anything else is an error.
Cell from_block(const Cell* spec, bool fixed_names) {
    Cell ts = empty();
    uint32_t n = node_buffer(spec->data2)->length();
    for (uint32_t i = spec->data1; i < n; i++) {
        Cell item = node_buffer(spec->data2)->cell_head()[i];
        if (is_any_word(type_of(&item))) {
            Cell named;
            std::string name = fixed_names ? symbol::name(word::symbol_of(&item)) : std::string();
            if (fixed_names && by_name(name.c_str(), &named)) {
                item = named;
            } else if (fixed_names && name == "event!") {
                // Registered by the library's start, after the natives' specs
                // are read; its id is fixed.
                add(&ts, TYPE_EVENT);
                continue;
            } else {
                // A plain datatype name such as integer! is not in the fixed table, so it gets
                // here and takes the word's value.
                item = *call::word_value(&item);
            }
        }
        switch (type_of(&item)) {
        case TYPE_DATATYPE: add(&ts, int(item.data1)); break;
        case TYPE_TYPESET: merge(&ts, &item); break;
        case TYPE_BLOCK: break;
        default: raise_error(err::script_invalid_type_spec, &item);
        }
    }
    return ts;
}

// Adds one spec item to ts, where a word stands for its value; the error reports the item as
// given, not the value it led to.
void set_type(Cell* ts, const Cell* value) {
    const Cell* v = value;
    if (is_any_word(type_of(v))) v = call::word_value(v);
    switch (type_of(v)) {
    case TYPE_TYPESET: merge(ts, v); break;
    case TYPE_DATATYPE: add(ts, int(v->data1)); break;
    default: raise_error(err::script_invalid_arg, value);
    }
}

// Counts member ids from 1 to max_type_id; compare uses this count as its sort key.
int count(const Cell* ts) {
    int n = 0;
    for (int t = 1; t <= max_type_id; t++) n += has(ts, t);
    return n;
}

// Fills out with a family of types that is fixed by name, and returns false, leaving out
// untouched, for any other name. any-type! is every bit set rather than a listed family.
bool by_name(const char* name, Cell* out) {
    struct Named {
        const char* name;
        std::initializer_list<int> types;
    };
    static const Named table[] = {
        {"number!", {TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT}},
        {"any-point!", {TYPE_POINT2D, TYPE_POINT3D}},
        {"scalar!", {TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT, TYPE_POINT2D, TYPE_POINT3D, TYPE_MONEY, TYPE_CHAR,
                     TYPE_PAIR, TYPE_TUPLE, TYPE_TIME, TYPE_DATE}},
        {"any-word!", {TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD}},
        {"all-word!", {TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD, TYPE_REFINEMENT, TYPE_ISSUE}},
        {"any-block!", {TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH, TYPE_HASH}},
        {"any-list!", {TYPE_BLOCK, TYPE_PAREN, TYPE_HASH}},
        {"any-path!", {TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH}},
        {"any-string!", {TYPE_STRING, TYPE_FILE, TYPE_URL, TYPE_TAG, TYPE_EMAIL, TYPE_REF}},
        {"any-function!", {TYPE_NATIVE, TYPE_ACTION, TYPE_OP, TYPE_FUNCTION, TYPE_ROUTINE}},
        {"any-object!", {TYPE_OBJECT, TYPE_ERROR, TYPE_PORT}},
        {"series!", {TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH, TYPE_HASH,
                     TYPE_STRING, TYPE_FILE, TYPE_URL, TYPE_TAG, TYPE_EMAIL, TYPE_REF, TYPE_BINARY,
                     TYPE_VECTOR, TYPE_IMAGE}},
    };
    if (std::strcmp(name, "any-type!") == 0) {
        *out = any_type();
        return true;
    }
    for (const Named& n : table) {
        if (std::strcmp(name, n.name) != 0) continue;
        *out = empty();
        for (int t : n.types) add(out, t);
        return true;
    }
    return false;
}

namespace {

// Serves both make and to. A block adds each item through set_type, so words are evaluated and a
// nested block is an error, unlike in from_block. The result is a pushed stack slot.
const Cell* make(Cell* proto, Cell* spec, int type) {
    switch (type_of(spec)) {
    case TYPE_TYPESET: return spec;
    case TYPE_BLOCK: {
        Cell* result = stack::push_slot();
        *result = empty();
        SeriesBuffer* b = node_buffer(spec->data2);
        uint32_t n = b->length();
        for (uint32_t i = spec->data1; i < n; i++) set_type(result, blk::at(spec->data2, i));
        return result;
    }
    default: {
        Cell dt{TYPE_DATATYPE, TYPE_TYPESET, 0, 0};
        raise_error(err::script_bad_to_arg, &dt, spec);
    }
    }
}

// For integer! and float! this writes make typeset! [integer! float!], in id order, or only the
// names when only is set. Each name is followed by a space, and the last space is taken back;
// removing that character adds one to the part budget.
int mold(Cell* ts, Cell* buffer, bool only, bool all, bool flat, int part, int indent) {
    bool limited = part != NO_LIMIT;
    if (!only) part = string::concatenate_literal(buffer, "make typeset! [", part);
    bool any = false;
    for (int t = 1; t <= max_type_id; t++) {
        if (!has(ts, t)) continue;
        if (limited && part < 0) break;
        part = string::concatenate_literal(buffer, type_names[t].name, part);
        part = string::concatenate_literal(buffer, " ", part);
        any = true;
    }
    SeriesBuffer* b = node_buffer(buffer->data2);
    // A limit that ran out cut the text before the last name's space: there
    // is no space to take back then, and the cut text must keep its length.
    bool spaced = any && (!limited || part >= 0);
    if (only) {
        // With only, the space is taken back only when text was written after the buffer's index.
        if (b->tail > b->offset + buffer->data1 * b->unit() && spaced) {
            b->tail -= b->unit();
            part++;
        }
        return part;
    }
    if (spaced) {
        b->tail -= b->unit();
        part++;
    }
    return string::concatenate_literal(buffer, "]", part);
}

int form(Cell* ts, Cell* buffer, int part) { return mold(ts, buffer, false, false, false, part, 0); }

// Equality-type ops give 0 when all three words match, and 1 otherwise. Sorting orders by member
// count, so two different sets of the same size sort as equal; any other op is not comparable.
int compare(Cell* a, Cell* b, int op) {
    if (type_of(b) != TYPE_TYPESET) return NOT_COMPARABLE;
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME: case COMP_FIND:
        return (a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3) ? 0 : 1;
    case COMP_SORT: case COMP_CASE_SORT: {
        int x = count(a), y = count(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    default: return NOT_COMPARABLE;
    }
}

// Flips every bit in place, unset! included.
const Cell* complement(Cell* ts) {
    *ts = Cell{TYPE_TYPESET, ~ts->data1, ~ts->data2, ~ts->data3};
    return ts;
}

// and~, or~, xor~: stack handlers on the call's two arguments.
template <int Op>
void bitwise() {
    // A datatype as the second argument counts as a one-type set. The result has its header forced
    // to typeset! and is handed to stack::set_last.
    Cell* a = stack::arguments;
    Cell* b = a + 1;
    Cell other;
    if (type_of(b) == TYPE_DATATYPE) {
        other = empty();
        add(&other, int(b->data1));
    } else if (type_of(b) == TYPE_TYPESET) {
        other = *b;
    } else {
        raise_error(err::script_invalid_arg, b);
    }
    Cell r = *a;
    if (Op == OP_AND) { r.data1 &= other.data1; r.data2 &= other.data2; r.data3 &= other.data3; }
    if (Op == OP_OR) { r.data1 |= other.data1; r.data2 |= other.data2; r.data3 |= other.data3; }
    if (Op == OP_XOR) { r.data1 ^= other.data1; r.data2 ^= other.data2; r.data3 ^= other.data3; }
    r.header = TYPE_TYPESET;
    stack::set_last(&r);
}

const Cell TRUE_CELL{TYPE_LOGIC, 1, 0, 0};
const Cell FALSE_CELL{TYPE_LOGIC, 0, 0, 0};

// Answers whether the datatype is a member. All refinements are ignored, and any other value is an
// invalid argument.
const Cell* find(Cell* ts, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool, bool, bool) {
    if (type_of(value) != TYPE_DATATYPE) raise_error(err::script_invalid_arg, value);
    return has(ts, int(value->data1)) ? &TRUE_CELL : &FALSE_CELL;
}

}  // namespace

void register_type() {
    Registration(TYPE_TYPESET, 0, "typeset!")
        .hasher(hash_payload_bytes<1, 12>)
        .on<A_MAKE>(make)
        .on<A_TO>(make)
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .on<A_COMPARE>(compare)
        .on<A_AND_T>(bitwise<OP_AND>)
        .on<A_COMPLEMENT>(complement)
        .on<A_OR_T>(bitwise<OP_OR>)
        .on<A_XOR_T>(bitwise<OP_XOR>)
        .on<A_FIND>(find)
        .commit();
}

}  // namespace vyx::typeset
