// logic!: true and false, and the truth rule every conditional uses.
#include <cmath>

#include "datatypes/arg_errors.h"
#include "datatypes/registry.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/cells.h"
#include "runtime/raise.h"

namespace vyx::logic {

// The truth value sits in data1 as 0 or 1, unlike integer!, which uses data2; a new stack slot is
// taken for it.
Cell* push(bool value) {
    Cell* c = stack::push_slot();
    *c = Cell{TYPE_LOGIC, value ? 1u : 0u, 0, 0};
    return c;
}

// Overwrites the first argument slot, which is where the bitwise actions leave their answer.
Cell* box(bool value) {
    *stack::arguments = Cell{TYPE_LOGIC, value ? 1u : 0u, 0, 0};
    return stack::arguments;
}

bool is_true() {
    const Cell* c = stack::arguments;
    // An unset value has no truth and raises here, while is_false passes it straight to truth
    // without this check.
    if (type_of(c) == TYPE_UNSET) raise_error(err::script_no_return);
    return truth(c);
}

bool is_false() { return !truth(stack::arguments); }

namespace {

// to and make answer pointers to these two shared cells rather than to new ones.
const Cell TRUE_CELL{TYPE_LOGIC, 1, 0, 0};
const Cell FALSE_CELL{TYPE_LOGIC, 0, 0, 0};

const Cell* to(Cell*, Cell* spec, int) {
    switch (type_of(spec)) {
    case TYPE_LOGIC: return spec;
    // Only none! converts to false; every other value converts to true, the integer 0 included.
    case TYPE_NONE: return &FALSE_CELL;
    default: return &TRUE_CELL;
    }
}

const Cell* make(Cell* proto, Cell* spec, int type) {
    switch (type_of(spec)) {
    case TYPE_INTEGER:
        // make differs from to for numbers: 0 and 0.0 give false, and any other number gives true.
        return spec->data2 != 0 ? &TRUE_CELL : &FALSE_CELL;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
        // NaN compares unequal to 0.0, so it is true.
        return cell_float(spec) != 0.0 ? &TRUE_CELL : &FALSE_CELL;
    default:
        return to(proto, spec, type);
    }
}

int form(Cell* value, Cell* buffer, int part) {
    return string::concatenate_literal(buffer, get(value) ? "true" : "false", part);
}

int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, int part, int indent) {
    // With all set, the value is written as #(true) or #(false) instead of the bare word.
    if (all) return string::concatenate_literal(buffer, get(value) ? "#(true)" : "#(false)", part);
    return form(value, buffer, part);
}

int compare(Cell* a, Cell* b, int op) {
    // Only comparisons that is_unordered_compare accepts are answered: the payload difference is 0
    // when equal, and 1 or -1 otherwise.
    if (type_of(b) != TYPE_LOGIC || !is_unordered_compare(op)) return NOT_COMPARABLE;
    return int(a->data1) - int(b->data1);
}

const Cell* complement(Cell* value) {
    // Flips the cell in place and answers that same cell.
    value->data1 = value->data1 ? 0 : 1;
    return value;
}

// The bitwise actions read both arguments at the call's base.
template <int Op>
void bitwise() {
    Cell* a = stack::arguments;
    Cell* b = a + 1;
    if (type_of(b) != TYPE_LOGIC) helpers::raise_expect_arg(1, type_of(b));
    // Both payloads are 0 or 1, so the bitwise result is also 0 or 1.
    uint32_t x = a->data1, y = b->data1;
    box(Op == OP_AND ? (x & y) : Op == OP_OR ? (x | y) : (x ^ y));
}

}  // namespace

namespace {

void randomize(Cell* value, bool seed, bool secure, bool) {
    // Seeding maps true to 1 and false to 0 and leaves the cell unset; otherwise the value is true
    // when the draw exceeds 0x3FFFFFFF.
    if (seed) {
        random_gen::random_seed(get(value) ? 1 : 0);
        *value = UNSET_CELL;
        return;
    }
    int32_t d = secure ? random_gen::random_next_secure() : random_gen::random_next();
    *value = Cell{TYPE_LOGIC, d > 0x3FFFFFFF ? 1u : 0u, 0, 0};
}

}  // namespace

void register_type() {
    // The hash reads payload word 1, the 0 or 1 that each logic cell holds.
    Registration(TYPE_LOGIC, 0, "logic!")
        .hasher(hash_payload_word<1>)
        .on<A_MAKE>(make)
        .on<A_RANDOM>(randomize)
        .on<A_TO>(to)
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .on<A_COMPARE>(compare)
        .on<A_AND_T>(bitwise<OP_AND>)
        .on<A_COMPLEMENT>(complement)
        .on<A_OR_T>(bitwise<OP_OR>)
        .on<A_XOR_T>(bitwise<OP_XOR>)
        .commit();
}

}  // namespace vyx::logic
