/*
 * Gives pair! its action handlers and the helpers that other number types reuse for pair operands.
 * Handlers find their operands at stack::arguments. The arithmetic, negate, absolute and round
 * handlers leave their result in the first argument cell, while pick, path reads and most make
 * results come back in function-local static cells. do_math first tries exact integer work on both
 * coordinates through integer::do_math_op. When that reports a non-integer kind, it rewrites both
 * argument cells as point2D! and passes the operation to point2d::do_math. register_type binds
 * each handler to its action, with make serving both make and to.
 */
#include "datatypes/pair.h"

#include <algorithm>

#include <cmath>
#include <string>

#include "datatypes/integer.h"
#include "datatypes/math_dispatch.h"
#include "datatypes/point2d.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/types.h"
#include "evaluator/scan.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/cells.h"
#include "runtime/raise.h"

namespace vyx::pair {

int32_t coordinate_of(const Cell* number) {
    if (type_of(number) == TYPE_INTEGER) return integer::get(number);
    double d = cell_float(number);
    // The bounds are exclusive and one past the int32 range, so every double whose truncation fits
    // passes: -2147483648.9 truncates to INT32_MIN, while 2147483648.0 fails. The test is negated
    // so that NaN, for which both comparisons are false, fails as well.
    if (!(d > -2147483649.0 && d < 2147483648.0)) {
        Cell f = *number;
        raise_error(err::script_out_of_range, &f);
    }
    return int32_t(d);
}

void to_point2d(int i) {
    Cell* c = stack::arguments + i;
    point2d::make_at(c, float(x(c)), float(y(c)));
}

namespace {

[[noreturn]] void invalid_arg(const Cell* value) {
    Cell v = *value;
    raise_error(err::script_invalid_arg, &v);
}

}  // namespace

void spread_number(int type) {
    Cell* c = stack::arguments;
    if (type == TYPE_PAIR) {
        // A NaN or infinity is refused here as an invalid argument, before coordinate_of could
        // report it as out of range. A finite float beyond 32 bits, such as 3e9, still raises
        // out-of-range there.
        if (type_of(c) != TYPE_INTEGER && !std::isfinite(cell_float(c))) invalid_arg(c);
        int32_t n = coordinate_of(c);
        make_at(c, n, n);
        return;
    }
    float f = type_of(c) == TYPE_INTEGER ? float(integer::get(c)) : float(cell_float(c));
    if (type == TYPE_POINT3D) point3d::make_at(c, f, f, f);
    else point2d::make_at(c, f, f);
}

void do_math(int op) {
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    int32_t rx, ry;
    switch (type_of(right)) {
    case TYPE_PAIR:
        rx = x(right);
        ry = y(right);
        break;
    case TYPE_INTEGER:
        rx = ry = integer::get(right);
        break;
    case TYPE_POINT2D:
        to_point2d(0);
        point2d::do_math(op);
        return;
    case TYPE_FLOAT: case TYPE_PERCENT: {
        double f = cell_float(right);
        if (op == OP_MUL || op == OP_DIV) {
            // Scaling gives a point; dividing by 0.0 or an infinity is allowed.
            if (std::isnan(f) || (op == OP_MUL && std::isinf(f))) invalid_arg(right);
            // For 3x4 * 0.5 the result is the point (1.5, 2), with no integer attempt.
            double lx = x(left), ly = y(left);
            point2d::make_at(left, float(op == OP_MUL ? lx * f : lx / f), float(op == OP_MUL ? ly * f : ly / f));
            return;
        }
        // Other float operations truncate the operand to one integer for both coordinates: 3x4 +
        // 1.7 adds 1 and gives 4x5.
        if (!std::isfinite(f)) invalid_arg(right);
        rx = ry = coordinate_of(right);
        break;
    }
    default:
        coords::invalid_type_of(right);
    }
    if (op == OP_DIV || op == OP_REM) {
        // Both coordinates are checked before either is computed: a first
        // quotient that is not whole sends the operation to points, where a
        // zero divisor would give an infinite coordinate instead of the error.
        const int32_t l[2] = {x(left), y(left)}, r[2] = {rx, ry};
        for (int i = 0; i < 2; i++) {
            if (r[i] == 0) raise_error(err::math_zero_divide);
            // INT32_MIN divided by -1 has no int32 quotient, so it is refused rather than
            // computed.
            if (l[i] == INT32_MIN && r[i] == -1) raise_error(err::math_overflow);
        }
    }
    // integer::do_math_op reports through the type of kind. Any type other than integer means the
    // result cannot stay a pair, and y is then not computed at all.
    Cell kind{TYPE_INTEGER, 0, 0, 0};
    int32_t nx = integer::do_math_op(x(left), rx, op, &kind);
    int32_t ny = 0;
    if (type_of(&kind) == TYPE_INTEGER) ny = integer::do_math_op(y(left), ry, op, &kind);
    if (type_of(&kind) == TYPE_INTEGER) {
        // The coordinates are written straight into the payload, leaving the left cell's type and
        // data1 as they are.
        left->data2 = uint32_t(nx);
        left->data3 = uint32_t(ny);
        return;
    }
    // Not exact or out of range: the whole operation again on points.
    make_at(right, rx, ry);
    to_point2d(0);
    to_point2d(1);
    point2d::do_math(op);
}

namespace {

[[noreturn]] void bad_to(const Cell* spec) {
    Cell dt{TYPE_DATATYPE, TYPE_PAIR, 0, 0}, s = *spec;
    raise_error(err::script_bad_to_arg, &dt, &s);
}

// Percent values do not count, so a block holding one is malconstructed.
bool is_number(const Cell* c) { return type_of(c) == TYPE_INTEGER || type_of(c) == TYPE_FLOAT; }

// make and to share this conversion.
const Cell* make(Cell*, Cell* spec, int) {
    // Shared by every make and to call; the pointer returned stays valid only until the next one.
    static Cell result;
    result = Cell{TYPE_PAIR, 0, 0, 0};
    switch (type_of(spec)) {
    case TYPE_INTEGER: case TYPE_FLOAT: {
        // A single number fills both coordinates: 2.9 gives 2x2.
        int32_t n = coordinate_of(spec);
        return make_at(&result, n, n);
    }
    case TYPE_BLOCK: {
        // Items are read from the block's current index in data1, not from its head.
        const Cell* items = reinterpret_cast<const Cell*>(series::read_element_at(series::buffer_of(spec), spec->data1));
        // Short-circuiting keeps the items from being inspected when fewer than two remain; items
        // past the second are ignored.
        if (series::rs_length(spec) < 2 || !is_number(items) || !is_number(items + 1))
            coords::malconstruct(TYPE_PAIR, spec);
        Cell cx = items[0], cy = items[1];
        int32_t px = coordinate_of(&cx);
        return make_at(&result, px, coordinate_of(&cy));
    }
    case TYPE_POINT2D: {
        // Non-finite coordinates raise invalid-arg; finite ones too large for 32 bits raise
        // out-of-range in coordinate_of.
        if (!std::isfinite(point2d::x(spec)) || !std::isfinite(point2d::y(spec))) invalid_arg(spec);
        Cell cx{TYPE_FLOAT, 0, 0, 0}, cy{TYPE_FLOAT, 0, 0, 0};
        set_cell_float(&cx, double(point2d::x(spec)));
        set_cell_float(&cy, double(point2d::y(spec)));
        int32_t px = coordinate_of(&cx);
        return make_at(&result, px, coordinate_of(&cy));
    }
    case TYPE_STRING: {
        // The pushed slot receives the loaded value. Resetting stack::top to it drops the slot
        // again, which is why the value is copied into result first.
        Cell* slot = stack::push_slot();
        *slot = NONE_CELL;
        const Cell* loaded = helpers::load_value_from_string_into(spec, slot);
        if (type_of(loaded) != TYPE_PAIR) bad_to(spec);
        result = *loaded;
        stack::top = slot;
        return &result;
    }
    case TYPE_PAIR:
        return spec;
    default:
        bad_to(spec);
    }
}

void randomize(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        // Both coordinates feed the seed through XOR, so 3x5 and 5x3 seed alike.
        random_gen::random_seed(x(value) ^ y(value));
        *value = UNSET_CELL;
        return;
    }
    // random_int keeps a 0 coordinate at 0.
    int32_t rx = random_gen::random_int(secure, x(value));
    make_at(value, rx, random_gen::random_int(secure, y(value)));
}

int form(Cell* value, Cell* buffer, int part) {
    char text[12];
    // Clamps the reported length to the 12-byte buffer. text can be reused for y because the x
    // digits were already copied into s.
    auto digits = [&](int32_t n) { return std::min(size_t(integer::form_decimal(n, text)), sizeof text); };
    std::string s(text, digits(x(value)));
    s += 'x';
    s.append(text, digits(y(value)));
    return string::concatenate_literal(buffer, s, part);
}

int mold(Cell* value, Cell* buffer, bool, bool, bool, int part, int) { return form(value, buffer, part); }

const Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, bool) {
    static Cell result;
    int field = coords::path_field(element, 2, parent, path);
    uint32_t* slot = field == 1 ? &parent->data2 : &parent->data3;
    if (!value) {
        result = Cell{TYPE_INTEGER, 0, *slot, 0};
        return &result;
    }
    // Assignment accepts only an integer!, whose bits are stored in place in the parent cell; the
    // assigned value is returned.
    if (type_of(value) != TYPE_INTEGER) coords::invalid_type_of(value);
    *slot = value->data2;
    return value;
}

// Orders by x, then y, for every comparison operator.
int compare(Cell* a, Cell* b, int op) {
    // Against a point2D! the pair becomes a point and the point rules apply, including their
    // equality tests.
    if (type_of(b) == TYPE_POINT2D) {
        Cell p = *a;
        point2d::make_at(&p, float(x(a)), float(y(a)));
        return point2d::compare(&p, b, op);
    }
    if (type_of(b) != TYPE_PAIR) return NOT_COMPARABLE;
    // The result ignores op and is always -1, 0 or 1: 1x9 against 2x0 gives -1, because x decides
    // first.
    int32_t ax = x(a), bx = x(b);
    if (ax != bx) return ax < bx ? -1 : 1;
    int32_t ay = y(a), by = y(b);
    return ay < by ? -1 : ay > by ? 1 : 0;
}

void absolute() {
    Cell* v = stack::arguments;
    int32_t ax = integer::abs(x(v));
    make_at(v, ax, integer::abs(y(v)));
}

void negate(Cell* value) {
    // Two's complement: the minimum stays the minimum.
    Cell r = *value;
    // Unsigned subtraction avoids signed overflow: 0u - 0x80000000 is 0x80000000 again. The result
    // goes to the first argument cell, not into value.
    r.data2 = 0u - value->data2;
    r.data3 = 0u - value->data3;
    *stack::arguments = r;
}

// Each coordinate rounds as an integer; a pair scale gives each its own.
void round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
           bool half_ceiling) {
    Cell pair = *value;
    // Without a scale the integers are already whole, so the pair comes back unchanged.
    if (!scale) {
        *stack::arguments = pair;
        return;
    }
    if (type_of(scale) == TYPE_MONEY) math::not_related("round", TYPE_MONEY);
    auto round_integer = reinterpret_cast<act::Round>(get_handler(TYPE_INTEGER, A_ROUND));
    int32_t out[2];
    for (int i = 0; i < 2; i++) {
        Cell s = *scale;
        // A pair scale gives x its x and y its y as integer! scales; any other scale goes whole to
        // both coordinates.
        if (type_of(scale) == TYPE_PAIR) s = Cell{TYPE_INTEGER, 0, uint32_t(i ? y(scale) : x(scale)), 0};
        Cell c{TYPE_INTEGER, 0, uint32_t(i ? y(&pair) : x(&pair)), 0};
        // The handler leaves its result in stack::arguments, overwriting it on each pass, which is
        // why the pair was copied first and is restored afterwards.
        round_integer(&c, &s, even, down, half_down, floor, ceiling, half_ceiling);
        Cell r = *stack::arguments;
        if (type_of(&r) == TYPE_INTEGER) {
            out[i] = integer::get(&r);
        } else {
            // A float result, as from a float scale, is truncated toward zero; one that does not
            // fit 32 bits raises overflow.
            if (integer::is_float_out_of_range(std::trunc(cell_float(&r)))) raise_error(err::math_overflow);
            out[i] = int32_t(cell_float(&r));
        }
    }
    *stack::arguments = pair;
    make_at(stack::arguments, out[0], out[1]);
}

const Cell* pick(Cell* pair, int index, Cell* boxed_index) {
    static Cell result;
    // Index 1 or the word x picks x; 2 or y picks y.
    int field = coords::pick_field(index, boxed_index, 2, pair);
    result = Cell{TYPE_INTEGER, 0, field == 1 ? pair->data2 : pair->data3, 0};
    return &result;
}

void reverse(Cell* pair, Cell*, Cell*) { make_at(pair, y(pair), x(pair)); }

}  // namespace

void register_type() {
    // make pair! and to pair! accept the same specs. Every arithmetic and bitwise action goes
    // through do_math with its operation code.
    Registration(TYPE_PAIR, 0, "pair!")
        .hasher(hash_payload_bytes<2, 8>)
        .on<A_MAKE>(make)
        .on<A_RANDOM>(randomize)
        .on<A_TO>(make)
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .on<A_EVAL_PATH>(eval_path)
        .on<A_COMPARE>(compare)
        .on<A_ABSOLUTE>(absolute)
        .on<A_ADD>(math::handler<do_math, OP_ADD>)
        .on<A_DIVIDE>(math::handler<do_math, OP_DIV>)
        .on<A_MULTIPLY>(math::handler<do_math, OP_MUL>)
        .on<A_NEGATE>(negate)
        .on<A_REMAINDER>(math::handler<do_math, OP_REM>)
        .on<A_ROUND>(round)
        .on<A_SUBTRACT>(math::handler<do_math, OP_SUB>)
        .on<A_AND_T>(math::handler<do_math, OP_AND>)
        .on<A_OR_T>(math::handler<do_math, OP_OR>)
        .on<A_XOR_T>(math::handler<do_math, OP_XOR>)
        .on<A_PICK>(pick)
        .on<A_REVERSE>(reverse)
        .commit();
}

}  // namespace vyx::pair
