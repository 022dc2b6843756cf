/*
 * Implements vector!, a series of packed numbers of one element type (integer!, char!, float! or
 * percent!) stored 1, 2, 4 or 8 bytes each. The cell holds the index in data1, the buffer node in
 * data2 and the element type in data3, while the element size is the buffer's unit. make reads a
 * spec into type, unit and count, then fills a buffer from alloc. Append, insert and change gather
 * their values into a held-aside copy before write_values shifts and rewrites the bytes.
 * Arithmetic on two vectors builds a new vector, while arithmetic with a number changes the vector
 * in place. Both run every check that can fail before any element is written.
 */
#include "datatypes/vector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/math_dispatch.h"
#include "datatypes/percent.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/sorting.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/cells.h"
#include "runtime/cycle_stack.h"
#include "runtime/raise.h"

namespace vyx::vector {

using series::unit_shift;

namespace {

// The element size in bytes is the buffer's unit, so it is not stored in the cell.
inline SeriesBuffer* buf(const Cell* v) { return node_buffer(v->data2); }
inline uint32_t unit_of(const Cell* v) { return buf(v)->unit(); }
inline Cell datatype_cell(int t) { return Cell{TYPE_DATATYPE, uint32_t(t), 0, 0}; }

// Raises script/invalid-type naming the value's datatype rather than the value itself.
[[noreturn]] void invalid_type(const Cell* value) {
    Cell dt = datatype_cell(type_of(value));
    raise_error(err::script_invalid_type, &dt);
}

// The default size of an element type, in bytes.
uint32_t default_unit(int type) { return is_float_kind(type) ? 8 : 4; }

// Clamps a head beyond the tail; answers it.
uint32_t clamp_head(Cell* v) {
    // An index past the tail is pulled back to the tail in the cell, so callers can use it as the
    // write position. For example, index 7 on 5 elements becomes 5.
    uint32_t n = series::length_from_head(v);
    if (v->data1 > n) v->data1 = n;
    return v->data1;
}

// Only the low bits of the 32-bit pattern survive in narrow units. For example, 300 stored in one
// byte leaves 44. memcpy avoids any alignment assumption on the element address.
inline void put_int(uint8_t* p, uint32_t unit, uint32_t bits) {
    switch (unit) {
    case 1: *p = uint8_t(bits); break;
    case 2: { uint16_t x = uint16_t(bits); std::memcpy(p, &x, 2); break; }
    default: std::memcpy(p, &bits, 4); break;
    }
}

// Any unit other than 8 narrows the double to float, so precision is lost on the way in.
inline void put_float(uint8_t* p, uint32_t unit, double d) {
    if (unit == 8) {
        std::memcpy(p, &d, 8);
    } else {
        float f = float(d);
        std::memcpy(p, &f, 4);
    }
}

// An element read as its number, by storage kind.
inline int32_t read_int(const uint8_t* p, uint32_t unit, int type) {
    // char! elements are zero-extended and integers sign-extended. A byte 200 reads as 200 in a
    // char! vector but as -56 in an integer! vector.
    return type == TYPE_CHAR ? int32_t(get_char(p, unit)) : get_int(p, unit);
}

// Bytes for `count` elements of `unit`, checked against 32 bits.
uint32_t checked_bytes(uint64_t count, uint32_t unit) {
    // The product is taken in 64 bits, so it cannot wrap before the check. For example, 300000000
    // elements of 8 bytes make 2.4e9 bytes, which exceeds INT32_MAX and raises no-memory.
    uint64_t bytes = count * unit;
    if (count > UINT32_MAX || bytes > INT32_MAX) raise_error(err::internal_no_memory);
    return uint32_t(bytes);
}

// Makes sure the buffer holds `bytes` bytes of data from its offset: grows to
// the need, or to twice its size when that is larger.
SeriesBuffer* ensure_bytes(Cell* v, uint32_t bytes) {
    // The need is counted from the buffer's offset, not from its start.
    SeriesBuffer* b = buf(v);
    if (uint64_t(b->offset) + bytes > b->size) {
        // Growth doubles to amortise repeated appends. With size 64, offset 0 and a need of 80,
        // the buffer grows to 128.
        uint64_t want = std::max<uint64_t>(bytes, uint64_t(b->size) * 2);
        // When doubling would pass INT32_MAX, only the exact need is asked for.
        if (want > INT32_MAX) want = bytes;
        // grow_series may hand back another buffer, so callers must use the returned pointer and
        // not one they read before.
        b = grow_series(b, int64_t(want));
    }
    return b;
}

}  // namespace

// ---------------------------------------------------------------- elements

int32_t get_int(const uint8_t* p, uint32_t unit) {
    // Sign-extends by unit. Any unit other than 1 or 2 reads four bytes.
    switch (unit) {
    case 1: return int8_t(*p);
    case 2: { int16_t x; std::memcpy(&x, p, 2); return x; }
    default: { int32_t x; std::memcpy(&x, p, 4); return x; }
    }
}

// The unsigned counterpart of get_int, used for char! code points.
uint32_t get_char(const uint8_t* p, uint32_t unit) {
    switch (unit) {
    case 1: return *p;
    case 2: { uint16_t x; std::memcpy(&x, p, 2); return x; }
    default: { uint32_t x; std::memcpy(&x, p, 4); return x; }
    }
}

double get_float(const uint8_t* p, uint32_t unit) {
    if (unit == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Builds the element's cell. char! and integer! keep their number in data2, while float! and
// percent! keep their type and carry a float payload.
void get_value(const uint8_t* p, uint32_t unit, int type, Cell* out) {
    switch (type) {
    case TYPE_CHAR: *out = Cell{TYPE_CHAR, 0, get_char(p, unit), 0}; break;
    case TYPE_INTEGER: *out = Cell{TYPE_INTEGER, 0, uint32_t(get_int(p, unit)), 0}; break;
    default:
        *out = Cell{uint32_t(type), 0, 0, 0};
        set_cell_float(out, get_float(p, unit));
        break;
    }
}

// k counts elements from the buffer's start, not from the cell's index.
void element_value(const Cell* v, uint32_t k, Cell* out) {
    SeriesBuffer* b = buf(v);
    get_value(series::element_at(b, k), b->unit(), element_type(v), out);
}

// A char! element holds a code point its size can hold: storing any other
// number would read back as another character, or as none.
void check_value(const Cell* value, int type, uint32_t unit) {
    // An element type accepts only values of its own kind: integer-kind types take integer-kind
    // values, and float-kind types take float-kind values.
    int t = type_of(value);
    bool fits = is_int_kind(type) ? is_int_kind(t) : is_float_kind(t);
    if (!fits) invalid_type(value);
    if (type == TYPE_CHAR) {
        // The test reads data2 as unsigned. An integer -1 bound for a char! vector therefore reads
        // as 0xFFFFFFFF and is out of range, and so is 65536 in a 16-bit char! vector.
        uint32_t most = unit == 1 ? 0xFFu : unit == 2 ? 0xFFFFu : char_::MAX_CODE_POINT;
        if (value->data2 > most) {
            Cell v = *value;
            raise_error(err::script_out_of_range, &v);
        }
    }
}

// The check runs before the store, so a refused value leaves the element as it was.
void set_value(uint8_t* p, const Cell* value, uint32_t unit, int type) {
    check_value(value, type, unit);
    if (is_int_kind(type)) put_int(p, unit, value->data2);
    else put_float(p, unit, cell_float(value));
}

Cell* alloc(Cell* target, uint32_t count, int type, uint32_t unit) {
    // The byte check runs before allocating. A count of 0 still allocates room for one element, so
    // the vector always has a buffer.
    checked_bytes(count ? count : 1, unit);
    target->header = TYPE_UNSET;
    Node n = new_series(count ? count : 1, unit, 0);
    *target = Cell{TYPE_VECTOR, 0, n, uint32_t(type)};
    return target;
}

Cell* to_block(const Cell* v, Cell* target) {
    Cell src = *v;
    // When the index lies beyond the tail, from equals n and the block is empty.
    uint32_t n = series::length_from_head(&src);
    uint32_t from = std::min(src.data1, n);
    blk::make_at(target, n - from);
    for (uint32_t k = from; k < n; k++) {
        Cell value;
        element_value(&src, k, &value);
        *append_cell(target) = value;
    }
    return target;
}

// ---------------------------------------------------------------- make

namespace {

// Results are built in a pushed stack slot, marked unset before it is filled.
Cell* new_slot() {
    Cell* slot = stack::push_slot();
    slot->header = TYPE_UNSET;
    return slot;
}

[[noreturn]] void bad_make(const Cell* spec) {
    Cell dt = datatype_cell(TYPE_VECTOR), s = *spec;
    raise_error(err::script_bad_make_arg, &dt, &s);
}

[[noreturn]] void bad_spec_field(const Cell* spec) {
    Cell s = *spec;
    raise_error(err::script_invalid_spec_field, &s);
}

// The element type a type word names, or 0.
int type_named(const Cell* word) {
    // Only four type words give an element type. Any other word gives 0, which make turns into
    // bad-make.
    int32_t s = symbol::resolve(word::symbol_of(word));
    if (s == symbol::resolve(sym::integer_type)) return TYPE_INTEGER;
    if (s == symbol::resolve(sym::char_type)) return TYPE_CHAR;
    if (s == symbol::resolve(sym::float_type)) return TYPE_FLOAT;
    if (s == symbol::resolve(sym::percent_type)) return TYPE_PERCENT;
    return 0;
}

// For example, [integer! 24 ...] is refused, as is [float! 16 ...].
bool size_allowed(int type, int32_t bits) {
    switch (type) {
    case TYPE_INTEGER: case TYPE_CHAR: return bits == 8 || bits == 16 || bits == 32;
    case TYPE_FLOAT: return bits == 32 || bits == 64;
    default: return true;  // percent elements are always 64 bits
    }
}

// Reads three kinds of spec. A number is taken as a count. A block starting with a type word gives
// [type size count? values?], where percent! takes an optional size. Any other block is a list of
// values whose first value sets the type at its default size. For example, [integer! 16 4 [1 2]]
// gives four 16-bit elements, 1 2 0 0.
const Cell* make(Cell*, Cell* spec, int) {
    int t = type_of(spec);
    int type = TYPE_INTEGER;
    uint32_t unit = 4;
    int64_t count = 0;
    Cell values{TYPE_NONE, 0, 0, 0};  // the block of initial values, when one is given
    if (t == TYPE_INTEGER) {
        // A negative count is accepted here and turned into 0 further down.
        count = int32_t(spec->data2);
    } else if (t == TYPE_FLOAT) {
        double d = cell_float(spec);
        // The negated range test also refuses NaN, which fails both comparisons.
        if (!(d >= -2147483648.0 && d <= 2147483647.0)) raise_error(err::script_out_of_range, spec);
        // The count is truncated toward zero, so 3.7 gives 3.
        count = int64_t(d);
    } else if (t == TYPE_BLOCK) {
        uint32_t n = series::length_from_head(spec);
        uint32_t at = spec->data1;
        auto item = [&](uint32_t k) { return reinterpret_cast<Cell*>(series::element_at(buf(spec), k)); };
        if (at >= n) {
            // an empty block: an empty 32-bit integer vector
        } else if (type_of(item(at)) == TYPE_WORD) {
            // A type word needs at least one more item after it.
            if (n - at < 2) bad_make(spec);
            type = type_named(item(at));
            if (!type) bad_make(spec);
            uint32_t k = at + 1;
            if (type == TYPE_PERCENT) {
                // A size may stand before a count or a block; it counts as 64.
                if (type_of(item(k)) == TYPE_INTEGER && k + 1 < n) k++;
                unit = 8;
            } else {
                if (type_of(item(k)) != TYPE_INTEGER) bad_spec_field(spec);
                int32_t bits = int32_t(item(k)->data2);
                if (!size_allowed(type, bits)) bad_make(spec);
                // The size is given in bits. For example, 16 gives a 2-byte unit.
                unit = uint32_t(bits / 8);
                k++;
            }
            // Something must follow the size: a count, a block of values, or both.
            if (k >= n) bad_spec_field(spec);
            if (type_of(item(k)) == TYPE_INTEGER) {
                count = int32_t(item(k)->data2);
                k++;
                // A block after the count gives the initial values.
                if (k < n && type_of(item(k)) == TYPE_BLOCK) values = *item(k);
            } else if (type_of(item(k)) == TYPE_BLOCK) {
                values = *item(k);
            } else {
                bad_spec_field(spec);
            }
        } else {
            // For example, [1.5 2.5] gives 8-byte float! elements. [1 2.5] fails at the value
            // loop, because 2.5 is not integer!.
            type = type_of(item(at));
            if (!is_int_kind(type) && !is_float_kind(type)) invalid_type(item(at));
            unit = default_unit(type);
            // The values start at the spec's own index.
            values = *spec;
        }
    } else {
        raise_error(err::internal_not_done);
    }
    uint32_t given = type_of(&values) == TYPE_BLOCK ? series::rs_length(&values) : 0;
    // More values than the count raise the count. For example, [integer! 32 2 [1 2 3]] gives 3
    // elements.
    if (given >= count) count = given;
    if (count < 0) count = 0;
    // The vector is allocated only after every spec check has passed.
    Cell* result = alloc(new_slot(), uint32_t(count), type, unit);
    SeriesBuffer* b = buf(result);
    uint8_t* p = series::element_at(b, 0);
    for (uint32_t i = 0; i < given; i++) {
        const Cell* value = reinterpret_cast<const Cell*>(series::read_element_at(buf(&values), values.data1 + i));
        // Initial values need exactly the element type, which is stricter than check_value. An
        // integer cannot start a char! vector.
        if (type_of(value) != type) {
            Cell v = *value;
            raise_error(err::script_invalid_arg, &v);
        }
        set_value(p + size_t(i) * unit, value, unit, type);
    }
    // The rest of an asked count is zero.
    std::memset(p + size_t(given) * unit, 0, size_t(count - given) * unit);
    // The tail is kept in bytes from the buffer's offset.
    b->tail = b->offset + uint32_t(count) * unit;
    return result;
}

// ---------------------------------------------------------------- writers

// The values an append, insert or change writes: numbers held aside, so that
// growing the vector cannot move them and a vector written into itself reads
// its elements as they were.
struct Values {
    // Cells in the order they are written. write_values repeats the whole run dup times.
    std::vector<Cell> cells;
};

// Cells of a block-like value from its index (at most `part` when part > 0 and
// below their count); any other value is one value. A vector is one value
// (refused as an element) unless `vectors` is set, when its elements count,
// converted within the element storage kind.
void gather(Values& out, const Cell* target, Cell* value, int part, bool vectors) {
    // Each value is checked against the target's type and size while gathering, so a bad value
    // raises before the vector changes.
    int t = type_of(value);
    int type = element_type(target);
    uint32_t unit = buf(target)->unit();
    if (t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH || (vectors && is_any_block(t))) {
        uint32_t n = series::rs_length(value);
        if (part > 0 && uint32_t(part) < n) n = uint32_t(part);
        uint32_t from = value->data1;
        for (uint32_t i = 0; i < n; i++) {
            // Block elements are read from the block's own buffer, starting at its index.
            Cell c = *reinterpret_cast<Cell*>(series::element_at(buf(value), from + i));
            check_value(&c, type, unit);
            out.cells.push_back(c);
        }
        return;
    }
    if (t == TYPE_VECTOR && vectors) {
        int st = element_type(value);
        // Only the storage kind must agree. For example, an integer! vector may feed a char!
        // vector, but a float! vector may not.
        if (is_int_kind(st) != is_int_kind(type)) {
            Cell dt = datatype_cell(st);
            raise_error(err::script_invalid_type, &dt);
        }
        uint32_t n = series::rs_length(value);
        uint32_t from = value->data1;
        out.cells.reserve(n);
        for (uint32_t i = 0; i < n; i++) {
            Cell c;
            element_value(value, from + i, &c);
            // Only char! targets need the range check, because a value from a wider vector may
            // exceed them. An integer element 300 is refused by an 8-bit char! vector.
            if (type == TYPE_CHAR) check_value(&c, type, unit);
            out.cells.push_back(c);
        }
        return;
    }
    check_value(value, type, unit);
    out.cells.push_back(*value);
}

// Writes the values (dup times) at element `at`, replacing `replaced`
// elements there; the vector grows or shrinks by the difference.
void write_values(Cell* v, uint32_t at, uint32_t replaced, const Values& values, uint32_t dup) {
    // The new length is n - replaced + added.
    SeriesBuffer* b = buf(v);
    uint32_t unit = b->unit();
    uint32_t n = series::length_from_head(v);
    uint64_t added = uint64_t(values.cells.size()) * dup;
    uint64_t total = uint64_t(n) + added - replaced;
    uint32_t bytes = checked_bytes(total, unit);
    checked_bytes(added, unit);
    // The buffer may move when it grows, so the base address is taken afterwards.
    b = ensure_bytes(v, bytes);
    uint8_t* base = series::element_at(b, 0);
    // The elements after the replaced run slide to make room or close the gap, using memmove
    // because the ranges overlap. For example, with n=5, at=1, replaced=2 and added=1, elements 3
    // and 4 move to 2 and 3, leaving a total of 4.
    uint32_t rest = n - at - replaced;
    if (rest && added != replaced)
        std::memmove(base + (at + added) * unit, base + size_t(at + replaced) * unit, size_t(rest) * unit);
    uint8_t* dst = base + size_t(at) * unit;
    int type = element_type(v);
    // Only the first copy of the values is written element by element, which checks each one.
    for (size_t i = 0; i < values.cells.size(); i++) set_value(dst + i * unit, &values.cells[i], unit, type);
    // fill_by_doubling then produces the remaining copies up to dup from that first copy.
    if (dup > 1 && !values.cells.empty()) fill_by_doubling(dst, uint32_t(values.cells.size() * unit), dup);
    b->tail = b->offset + bytes;
}

void insert_worker(Cell* v, Cell* value, int part, int dup, bool append) {
    // A copy of the argument cell is used, so clamping its index does not alter the caller's cell.
    Cell vc = *v;
    uint32_t n = series::length_from_head(&vc);
    uint32_t at = append ? n : clamp_head(&vc);
    series::Change what = append ? series::Change::APPEND : series::Change::INSERT;
    Values values;
    gather(values, &vc, value, part, false);
    // A dup below 1 writes nothing, but notify still runs.
    uint32_t times = dup < 1 ? 0 : uint32_t(dup);
    uint64_t added = uint64_t(values.cells.size()) * times;
    // notify runs before and after the write. The second call happens only when the first answers
    // true, and it reports the count added.
    bool owned = series::notify(&vc, what, false, value, int32_t(at), 0);
    if (added) write_values(&vc, at, 0, values, times);
    if (owned) series::notify(&vc, what, true, value, int32_t(at), int32_t(added));
    // append answers the vector at its head. insert answers it just past the inserted values. For
    // example, inserting 3 values at index 2 of 5 gives index 5.
    vc.data1 = append ? 0 : uint32_t(std::min<uint64_t>(at + added, series::length_from_head(&vc)));
    *stack::arguments = vc;
}

void append(Cell* v, Cell* value, int part, bool, int dup) { insert_worker(v, value, part, dup, true); }
void insert(Cell* v, Cell* value, int part, bool, int dup) { insert_worker(v, value, part, dup, false); }

// Unlike insert, part here limits how many elements are replaced and does not limit the values
// taken. Vectors count as their elements.
void change(Cell* v, Cell* value, int part, bool, int dup) {
    Cell vc = *v;
    uint32_t n = series::length_from_head(&vc);
    uint32_t at = clamp_head(&vc);
    uint32_t rest = n - at;
    Values values;
    gather(values, &vc, value, -1, true);
    uint32_t times = dup < 1 ? 0 : uint32_t(dup);
    uint64_t added = uint64_t(values.cells.size()) * times;
    // Without part, as many elements are replaced as are written, within the rest. For example,
    // changing at index 3 of 5 with 4 values replaces 2 and gives 7 elements. A part of 0 inserts.
    uint32_t replaced = part >= 0 ? std::min<uint32_t>(uint32_t(part), rest) : uint32_t(std::min<uint64_t>(added, rest));
    bool owned = series::notify(&vc, series::Change::CHANGE, false, value, int32_t(at), int32_t(replaced));
    write_values(&vc, at, replaced, values, times);
    if (owned) series::notify(&vc, series::Change::CHANGE, true, value, int32_t(at), int32_t(added));
    vc.data1 = uint32_t(std::min<uint64_t>(at + added, series::length_from_head(&vc)));
    *stack::arguments = vc;
}

// ---------------------------------------------------------------- arithmetic

// One integer element operation: integer arithmetic, but add, subtract and
// multiply wrap at 32 bits instead of leaving them.
inline int32_t int_op(int32_t a, int32_t b, int op) {
    // The wrap goes through unsigned arithmetic, which is defined. For example, 2147483647 + 1
    // gives -2147483648.
    switch (op) {
    case OP_ADD: return int32_t(uint32_t(a) + uint32_t(b));
    case OP_SUB: return int32_t(uint32_t(a) - uint32_t(b));
    case OP_MUL: return int32_t(uint32_t(a) * uint32_t(b));
    default: return integer::do_math_op(a, b, op, nullptr);
    }
}

template <int Op>
inline uint32_t int_apply(int32_t a, int32_t b) {
    // Narrow elements arrive widened to 32 bits and wrap only when stored back. Division and
    // remainder are plain C++ operations, so callers must first rule out zero and INT32_MIN / -1.
    if constexpr (Op == OP_ADD) return uint32_t(a) + uint32_t(b);
    else if constexpr (Op == OP_SUB) return uint32_t(a) - uint32_t(b);
    else if constexpr (Op == OP_MUL) return uint32_t(a) * uint32_t(b);
    else if constexpr (Op == OP_DIV) return uint32_t(a / b);
    else if constexpr (Op == OP_REM) return uint32_t(a % b);
    else if constexpr (Op == OP_OR) return uint32_t(a | b);
    else if constexpr (Op == OP_AND) return uint32_t(a & b);
    else return uint32_t(a ^ b);
}

template <int Op>
inline double float_apply(double a, double b) {
    // Only instantiated for operations up to OP_REM. Callers refuse bitwise operations on floats
    // before reaching it.
    if constexpr (Op == OP_ADD) return a + b;
    else if constexpr (Op == OP_SUB) return a - b;
    else if constexpr (Op == OP_MUL) return a * b;
    else if constexpr (Op == OP_DIV) return a / b;
    else return float_::do_math_op(a, b, OP_REM);
}

// Calls f with the op as a compile-time constant.
template <typename F>
void with_op(int op, F&& f) {
    // Any operation other than the first seven is handled as XOR.
    switch (op) {
    case OP_ADD: f(std::integral_constant<int, OP_ADD>{}); break;
    case OP_SUB: f(std::integral_constant<int, OP_SUB>{}); break;
    case OP_MUL: f(std::integral_constant<int, OP_MUL>{}); break;
    case OP_DIV: f(std::integral_constant<int, OP_DIV>{}); break;
    case OP_REM: f(std::integral_constant<int, OP_REM>{}); break;
    case OP_OR: f(std::integral_constant<int, OP_OR>{}); break;
    case OP_AND: f(std::integral_constant<int, OP_AND>{}); break;
    default: f(std::integral_constant<int, OP_XOR>{}); break;
    }
}

// Calls f with a value of the C type of an integer-kind element.
template <typename F>
void with_int_type(uint32_t unit, bool is_char, F&& f) {
    // char! elements map to unsigned C types, so an 8-bit char 200 stays 200 inside the loops.
    // Integers map to signed types.
    switch (unit) {
    case 1: if (is_char) f(uint8_t{}); else f(int8_t{}); break;
    case 2: if (is_char) f(uint16_t{}); else f(int16_t{}); break;
    default: if (is_char) f(uint32_t{}); else f(int32_t{}); break;
    }
}

template <typename F>
void with_float_type(uint32_t unit, F&& f) {
    if (unit == 4) f(float{});
    else f(double{});
}

// The checks integer division makes, before any element changes: a zero
// divisor, and the quotient of the minimum by -1.
void check_division(int32_t a, int32_t b, int op) {
    // INT32_MIN / -1 would be 2147483648, which no 32-bit integer holds.
    if (op != OP_DIV && op != OP_REM) return;
    if (b == 0) raise_error(err::math_zero_divide);
    if (a == INT32_MIN && b == -1) raise_error(err::math_overflow);
}

// char! elements follow the arithmetic of char! values: a result that is no
// code point (below 0, above 10FFFF) is an overflow, as is one the element
// is too narrow to hold. Every element is checked before any changes.
void check_char_result(int32_t a, int32_t b, int op, uint32_t unit) {
    Cell probe{TYPE_INTEGER, 0, 0, 0};
    // do_math_op may turn the probe into a float! cell, which is treated as overflow. Division is
    // passed no probe.
    int32_t r = integer::do_math_op(a, b, op, op == OP_DIV ? nullptr : &probe);
    uint32_t most = unit == 1 ? 0xFFu : unit == 2 ? 0xFFFFu : char_::MAX_CODE_POINT;
    // For example, an 8-bit char 250 + 10 gives 260, above 0xFF. 'a' - 200 is negative. Both raise
    // overflow.
    if (type_of(&probe) == TYPE_FLOAT || r < 0 || uint32_t(r) > most) raise_error(err::math_overflow);
}

template <typename E, int Op>
void int_scalar_loop(uint8_t* p, size_t n, int32_t s, bool scalar_first) {
    E* e = reinterpret_cast<E*>(p);  // the buffer's data is 16-byte aligned
    // With scalar_first, the number is the left operand, as in 10 - v.
    if (scalar_first) {
        // The cast back to E truncates to the element width. In an 8-bit integer! vector, 100 +
        // 100 stores -56.
        for (size_t i = 0; i < n; i++) e[i] = E(int_apply<Op>(s, int32_t(e[i])));
    } else {
        for (size_t i = 0; i < n; i++) e[i] = E(int_apply<Op>(int32_t(e[i]), s));
    }
}

template <typename E, int Op>
void float_scalar_loop(uint8_t* p, size_t n, double s, bool scalar_first) {
    // Four-byte elements are computed in double and rounded to float on store.
    E* e = reinterpret_cast<E*>(p);
    if (scalar_first) {
        for (size_t i = 0; i < n; i++) e[i] = E(float_apply<Op>(s, double(e[i])));
    } else {
        for (size_t i = 0; i < n; i++) e[i] = E(float_apply<Op>(double(e[i]), s));
    }
}

// Elements of the same C type: out[i] = a[i] op b[i].
template <typename E, int Op>
void int_pair_loop(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
    E* o = reinterpret_cast<E*>(out);
    const E* x = reinterpret_cast<const E*>(a);
    const E* y = reinterpret_cast<const E*>(b);
    if constexpr (Op == OP_DIV || Op == OP_REM) {
        // Every pair is checked before any output element is written.
        for (size_t i = 0; i < n; i++) check_division(int32_t(x[i]), int32_t(y[i]), Op);
    }
    for (size_t i = 0; i < n; i++) o[i] = E(int_apply<Op>(int32_t(x[i]), int32_t(y[i])));
}

template <typename E, int Op>
void float_pair_loop(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
    E* o = reinterpret_cast<E*>(out);
    const E* x = reinterpret_cast<const E*>(a);
    const E* y = reinterpret_cast<const E*>(b);
    // No checks are made here, so a zero divisor gives IEEE infinity or NaN.
    for (size_t i = 0; i < n; i++) o[i] = E(float_apply<Op>(double(x[i]), double(y[i])));
}

// Element-wise arithmetic of two vectors into a new one at stack::arguments.
void vector_math(int op, Cell* a, Cell* b) {
    // Both vectors need the same element type, though their sizes may differ.
    int type = element_type(a);
    if (type != element_type(b)) raise_error(err::script_not_same_type);
    bool floats = is_float_kind(type);
    // A bitwise operation on float elements raises cannot-use through this call.
    if (floats && op > OP_REM) float_::do_math_op(0, 0, op);  // raises cannot-use
    uint32_t ua = unit_of(a), ub = unit_of(b);
    // The result takes the wider size and the shorter length, each counted from its index. For
    // example, 8-bit [1 2 3] + 32-bit [10 20] gives two 32-bit elements.
    uint32_t unit = std::max(ua, ub);
    uint32_t n = std::min(series::rs_length(a), series::rs_length(b));
    Cell result;
    Cell* slot = alloc(new_slot(), n, type, unit);
    SeriesBuffer* rb = buf(slot);
    const uint8_t* pa = series::read_element_at(buf(a), a->data1);
    const uint8_t* pb = series::read_element_at(buf(b), b->data1);
    uint8_t* out = series::element_at(rb, 0);
    // All char! results are checked before any element is computed.
    if (type == TYPE_CHAR) {
        for (uint32_t i = 0; i < n; i++) {
            int32_t x = read_int(pa + i * ua, ua, type), y = read_int(pb + i * ub, ub, type);
            check_division(x, y, op);
            check_char_result(x, y, op, unit);
        }
    }
    // With equal sizes, a loop typed at compile time runs. Otherwise each element is read,
    // computed and stored one by one.
    if (ua == ub) {
        with_op(op, [&](auto o) {
            constexpr int Op = decltype(o)::value;
            if (floats) {
                if constexpr (Op <= OP_REM) with_float_type(unit, [&](auto e) { float_pair_loop<decltype(e), Op>(out, pa, pb, n); });
            } else {
                with_int_type(unit, type == TYPE_CHAR, [&](auto e) { int_pair_loop<decltype(e), Op>(out, pa, pb, n); });
            }
        });
    } else {
        for (uint32_t i = 0; i < n; i++) {
            if (floats) {
                put_float(out + i * unit, unit, float_::do_math_op(get_float(pa + i * ua, ua), get_float(pb + i * ub, ub), op));
            } else {
                int32_t x = read_int(pa + i * ua, ua, type), y = read_int(pb + i * ub, ub, type);
                if (op == OP_DIV || op == OP_REM) check_division(x, y, op);
                // Wraps at 32 bits first, then put_int keeps only the low bits of the unit.
                put_int(out + i * unit, unit, uint32_t(int_op(x, y, op)));
            }
        }
    }
    rb->tail = rb->offset + n * unit;
    result = *slot;
    *a = result;  // the first argument's cell now refers to the new series
    *stack::arguments = result;
}

// The vector at `v` with the number `s`, in place.
void scalar_math(int op, Cell* v, const Cell* s, bool scalar_first) {
    // Works from the clamped index to the tail and writes into the vector's own buffer.
    int type = element_type(v);
    int st = type_of(s);
    SeriesBuffer* b = buf(v);
    uint32_t unit = b->unit();
    uint32_t h = clamp_head(v);
    size_t n = series::length_from_head(v) - h;
    uint8_t* p = series::element_at(b, h);
    if (is_float_kind(type)) {
        double d;
        // An integer scalar is converted to double for float elements.
        if (st == TYPE_INTEGER) d = double(integer::get(s));
        else if (st == TYPE_FLOAT || st == TYPE_PERCENT) d = cell_float(s);
        else raise_error(err::internal_not_done);
        if (op > OP_REM) float_::do_math_op(0, 0, op);  // raises cannot-use
        // Adding or subtracting 0, or multiplying or dividing by 1, with the scalar on the right,
        // returns without touching the elements.
        if (!scalar_first && (((op == OP_ADD || op == OP_SUB) && d == 0) || ((op == OP_MUL || op == OP_DIV) && d == 1)))
            return;
        with_op(op, [&](auto o) {
            constexpr int Op = decltype(o)::value;
            if constexpr (Op <= OP_REM) with_float_type(unit, [&](auto e) { float_scalar_loop<decltype(e), Op>(p, n, d, scalar_first); });
        });
        return;
    }
    int32_t k;
    if (st == TYPE_INTEGER || st == TYPE_CHAR) {
        k = integer::get(s);
    } else if (st == TYPE_FLOAT || st == TYPE_PERCENT) {
        // A float scalar is truncated for integer elements, so v + 2.9 adds 2. A value out of
        // 32-bit range raises overflow.
        double d = std::trunc(cell_float(s));
        if (integer::is_float_out_of_range(d)) raise_error(err::math_overflow);
        k = int32_t(d);
    } else {
        raise_error(err::internal_not_done);
    }
    if (!scalar_first && (((op == OP_ADD || op == OP_SUB) && k == 0) || ((op == OP_MUL || op == OP_DIV) && k == 1)))
        return;
    if (op == OP_DIV || op == OP_REM) {
        // Checked first, so that a failing element leaves the vector whole.
        if (!scalar_first) {
            // With a dividend of 0, only the zero-divisor test can fire.
            check_division(0, k, op);
            // Only 32-bit elements can hold INT32_MIN, so only they need the per-element -1 check.
            if (k == -1 && unit == 4) {
                for (size_t i = 0; i < n; i++) check_division(get_int(p + i * 4, 4), k, op);
            }
        } else {
            // With the scalar first, each element is a divisor and is checked for zero.
            for (size_t i = 0; i < n; i++) check_division(k, read_int(p + i * unit, unit, type), op);
        }
    }
    if (type == TYPE_CHAR) {
        for (size_t i = 0; i < n; i++) {
            int32_t e = read_int(p + i * unit, unit, type);
            if (scalar_first) check_char_result(k, e, op, unit);
            else check_char_result(e, k, op, unit);
        }
    }
    with_op(op, [&](auto o) {
        constexpr int Op = decltype(o)::value;
        with_int_type(unit, type == TYPE_CHAR, [&](auto e) { int_scalar_loop<decltype(e), Op>(p, n, k, scalar_first); });
    });
}

// When the second argument is a vector, the work is element-wise. Otherwise the vector is the left
// operand and the number the right.
void do_math(int op) {
    Cell* a = stack::arguments;
    Cell* b = a + 1;
    if (type_of(b) == TYPE_VECTOR) {
        vector_math(op, a, b);
        return;
    }
    scalar_math(op, a, b, false);
}

// ---------------------------------------------------------------- comparison

int compare(Cell* a, Cell* b, int op) {
    // A non-vector is not comparable, while vectors of different element types raise an error.
    if (type_of(b) != TYPE_VECTOR) return NOT_COMPARABLE;
    int type = element_type(a);
    if (type != element_type(b)) raise_error(err::script_not_same_type);
    // Sameness means the same buffer node at the same index.
    bool same = a->data2 == b->data2 && a->data1 == b->data1;
    if (op == COMP_SAME) return same ? 0 : -1;
    uint32_t la = series::rs_length(a), lb = series::rs_length(b);
    if (op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND) {
        if (same) return 0;
        // For equality, differing lengths are unequal at once.
        if (la != lb) return 1;
    }
    uint32_t ua = unit_of(a), ub = unit_of(b);
    const uint8_t* pa = series::read_element_at(buf(a), a->data1);
    const uint8_t* pb = series::read_element_at(buf(b), b->data1);
    uint32_t n = std::min(la, lb);
    // Elements compare by number, so 8-bit [1 2] equals 32-bit [1 2]. Floats use the sorting
    // order, and a shorter vector with an equal prefix comes first.
    for (uint32_t i = 0; i < n; i++) {
        if (is_float_kind(type)) {
            int c = float_::sort_order(get_float(pa + i * ua, ua), get_float(pb + i * ub, ub));
            if (c) return c;
        } else {
            int32_t x = read_int(pa + i * ua, ua, type), y = read_int(pb + i * ub, ub, type);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// ---------------------------------------------------------------- text

const char* type_name(int type) {
    // Any type other than the first three is named percent!, the only other element type make
    // produces.
    switch (type) {
    case TYPE_CHAR: return "char!";
    case TYPE_INTEGER: return "integer!";
    case TYPE_FLOAT: return "float!";
    default: return "percent!";
    }
}

// part is the remaining output budget. Each concatenation answers the new budget, and the loop
// stops once it reaches 0.
int serialize_elements(Cell* v, Cell* buffer, bool all, int part, bool mold) {
    Cell vc = *v;
    uint32_t n = series::length_from_head(&vc);
    int type = element_type(&vc);
    for (uint32_t k = std::min(vc.data1, n); k < n; k++) {
        if (part <= 0) break;
        // Re-read: writing to the buffer may collect and move the vector.
        SeriesBuffer* b = buf(&vc);
        uint32_t unit = b->unit();
        const uint8_t* p = series::read_element_at(b, k);
        char text[float_::FORM_DOUBLE_MAX];
        switch (type) {
        case TYPE_INTEGER: {
            int len = integer::form_decimal(get_int(p, unit), text);
            part = string::concatenate_literal(buffer, std::string_view(text, size_t(len)), part);
            break;
        }
        case TYPE_CHAR: {
            uint32_t cp = get_char(p, unit);
            if (mold) part = string::concatenate_literal(buffer, "#\"", part);
            part = string::append_escaped_char(buffer, cp, all, part);
            if (mold) part = string::concatenate_literal(buffer, "\"", part);
            break;
        }
        case TYPE_FLOAT: {
            int len = float_::form_double(get_float(p, unit), unit == 4 ? float_::FORM_FLOAT32 : float_::FORM_FLOAT, text);
            part = string::concatenate_literal(buffer, std::string_view(text, size_t(len)), part);
            break;
        }
        default: {
            // percent! elements hold the fraction and are formed scaled by 100, so 0.5 is formed
            // from 50.
            int len = float_::form_double(get_float(p, unit) * 100.0, float_::FORM_PERCENT, text);
            part = string::concatenate_literal(buffer, std::string_view(text, size_t(len)), part);
            break;
        }
        }
        // Elements are separated by single spaces, with none after the last.
        if (k + 1 < n) part = string::concatenate_literal(buffer, " ", part);
    }
    return part;
}

int form(Cell* v, Cell* buffer, int part) { return serialize_elements(v, buffer, false, part, false); }

int mold(Cell* v, Cell* buffer, bool only, bool all, bool, int part, int) {
    Cell vc = *v;
    int type = element_type(&vc);
    uint32_t unit = unit_of(&vc);
    if (!only) part = string::concatenate_literal(buffer, "make vector! [", part);
    // A non-empty vector of default size molds as "make vector! [1 2 3]". Any other, including
    // every empty one, names its type and size, as in "make vector! [integer! 16 [1 2 3]]".
    if (series::rs_length(&vc) > 0 && unit == default_unit(type)) {
        part = serialize_elements(&vc, buffer, all, part, true);
        if (!only) part = string::concatenate_literal(buffer, "]", part);
        return part;
    }
    if (!only) {
        char head[32];
        int len = std::snprintf(head, sizeof head, "%s %u [", type_name(type), unit * 8);
        part = string::concatenate_literal(buffer, std::string_view(head, size_t(len)), part);
    }
    part = serialize_elements(&vc, buffer, all, part, true);
    if (!only) part = string::concatenate_literal(buffer, "]]", part);
    return part;
}

// ---------------------------------------------------------------- find and select

// The number a value stands for in the vector's storage kind, when it has one.
bool needle_of(const Cell* v, const Cell* value, int64_t& i, double& d) {
    // A needle of the wrong kind answers false, which makes find and select answer none. Integers
    // may be searched for in float vectors.
    int t = type_of(value);
    if (is_int_kind(element_type(v))) {
        if (!is_int_kind(t)) return false;
        i = integer::get(value);
        return true;
    }
    if (t == TYPE_INTEGER) d = double(integer::get(value));
    else if (is_float_kind(t)) d = cell_float(value);
    else return false;
    return true;
}

// The index (from the buffer's start) of the element found, or -1.
int64_t search(Cell* v, Cell* value, Cell* part, Cell* skip, bool last, bool reverse, bool match) {
    uint32_t n = series::length_from_head(v);
    uint32_t index = std::min(v->data1, n);
    int64_t step = 1;
    if (skip) {
        if (type_of(skip) != TYPE_INTEGER) {
            Cell w = series::named_word("skip");
            raise_error(err::script_invalid_refine_arg, &w, skip);
        }
        // The skip is the stride between positions tried, and it must be at least 1.
        step = int32_t(skip->data2);
        if (step < 1) raise_error(err::script_out_of_range, skip);
    }
    int64_t count = -1;
    if (part) {
        count = series::part_count(v, part);
        // A part count below 1 finds nothing.
        if (count < 1) return -1;
    }
    int64_t ni = 0;
    double nd = 0;
    if (!needle_of(v, value, ni, nd)) return -1;
    SeriesBuffer* b = buf(v);
    uint32_t unit = b->unit();
    int type = element_type(v);
    // A single-precision element holds the number as stored: 0.1 is found
    // where 0.1 was put.
    if (!is_int_kind(type) && unit == 4) nd = double(float(nd));
    auto hit = [&](int64_t k) {
        const uint8_t* p = series::read_element_at(b, uint32_t(k));
        if (is_int_kind(type)) return read_int(p, unit, type) == ni;
        return get_float(p, unit) == nd;
    };
    series::FindBounds bounds;
    // find_bounds turns the index, part, last, reverse and match options into a range of positions
    // and a direction.
    if (!series::find_bounds(index, n, count, last, reverse, match, bounds)) return -1;
    if (!bounds.backward) {
        for (int64_t k = bounds.low; k < bounds.high; k += step) {
            if (hit(k)) return k;
            // With match, only the first position of the range is tried.
            if (match) break;
        }
        return -1;
    }
    for (int64_t k = bounds.high - 1; k >= bounds.low; k -= step) {
        if (hit(k)) return k;
        if (match) break;
    }
    return -1;
}

// Shared result cell of find and select. Its content holds only until the next call of either.
Cell found_cell;

const Cell* find(Cell* v, Cell* value, Cell* part, bool, bool, bool, bool any, Cell* with, Cell* skip, bool last,
                 bool reverse, bool tail, bool match) {
    if (any || with) raise_error(err::internal_not_done);
    int64_t k = search(v, value, part, skip, last, reverse, match);
    if (k < 0) return &NONE_CELL;
    found_cell = *v;
    // With tail, the answer sits just past the element found.
    found_cell.data1 = uint32_t(k + (tail ? 1 : 0));
    return &found_cell;
}

const Cell* select(Cell* v, Cell* value, Cell* part, bool, bool, bool, bool any, Cell* with, Cell* skip, bool last,
                   bool reverse, bool, bool) {
    if (any || with) raise_error(err::internal_not_done);
    int64_t k = search(v, value, part, skip, last, reverse, false);
    // When the hit is the last element, there is nothing after it to answer.
    if (k < 0 || k + 1 >= series::length_from_head(v)) return &NONE_CELL;
    element_value(v, uint32_t(k + 1), &found_cell);
    return &found_cell;
}

// ---------------------------------------------------------------- sort

// A vector's records, ordered by number: integers signed, characters by code
// point, floats by the total order of sorting (single or double elements).
class VectorRecords final : public sorting::SeriesRecords {
public:
    // Records are groups of r_.size elements, unit_ bytes each.
    VectorRecords(const sorting::Request& r, uint32_t unit, int type) : SeriesRecords(r, unit), type_(type) {}

    // Spare records live in this class's own byte storage, width bytes each.
    void reserve_spare(size_t count) override { spare_.resize(count * width); }

    // Swapping the indexes implements reverse without negating results. A compare function takes
    // precedence over element order.
    bool less(size_t x, size_t y) override {
        if (r_.reverse) std::swap(x, y);
        if (r_.function) return call(x, y);
        const uint8_t* a = address(x);
        const uint8_t* b = address(y);
        // With all, every field of the record is compared in turn. Otherwise only the chosen field
        // is compared.
        uint32_t from = r_.whole ? 0 : r_.field, to = r_.whole ? r_.size : r_.field + 1;
        for (uint32_t i = from; i < to; i++) {
            int c = order(a + i * unit_, b + i * unit_);
            if (c) return c < 0;
        }
        return false;
    }

private:
    int order(const uint8_t* a, const uint8_t* b) const {
        if (is_float_kind(type_)) return float_::sort_order(get_float(a, unit_), get_float(b, unit_));
        int32_t x = read_int(a, unit_, type_), y = read_int(b, unit_, type_);
        return x < y ? -1 : x > y ? 1 : 0;
    }

    // Answers the compared field as a cell, for handing to a compare function.
    Cell element(size_t ref) override {
        Cell c;
        get_value(address(ref) + r_.field * unit_, unit_, type_, &c);
        return c;
    }
    // Scratch space is a vector of one record's size, with the same element type and size.
    void make_scratch(Cell* target) override { alloc(target, r_.size, type_, unit_); }
    uint8_t* spare_at(size_t slot) override { return spare_.data() + slot * width; }

    int type_;
    std::vector<uint8_t> spare_;
};

const Cell* sort(Cell* v, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse, bool stable) {
    // The original cell is kept so the sorted vector is answered at its own index.
    Cell result = *v;
    sorting::Request r;
    if (sorting::read_request(r, v, case_, skip, compare, part, all, reverse, stable, true)) {
        VectorRecords store(r, unit_of(v), element_type(v));
        sorting::run(r, store);
    }
    // When a compare function threw, the thrown value is left in the argument slot.
    if (!stack::thrown) *stack::arguments = result;
    return stack::arguments;
}

}  // namespace

// Serves operations where the number may come first. For example, in 10 - v, the second argument
// is changed in place with each element becoming 10 - e, then copied into the first slot as the
// result.
void do_math_scalar(int op) {
    Cell* a = stack::arguments;
    Cell* b = a + 1;
    if (type_of(a) == TYPE_VECTOR) {
        scalar_math(op, a, b, false);
        return;
    }
    scalar_math(op, b, a, true);
    *a = *b;
}

void register_type() {
    // Registered as a child of string!, marked as a flat series. The math handlers all go through
    // do_math, which expects the vector first. The listed series actions reuse the parent's
    // handlers.
    Registration(TYPE_VECTOR, TYPE_STRING, "vector!")
        .marker(collector::mark_flat_series, true)
        .hasher(nullptr)
        .on<A_MAKE>(make)
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .on<A_COMPARE>(compare)
        .on<A_ADD>(math::handler<do_math, OP_ADD>)
        .on<A_SUBTRACT>(math::handler<do_math, OP_SUB>)
        .on<A_MULTIPLY>(math::handler<do_math, OP_MUL>)
        .on<A_DIVIDE>(math::handler<do_math, OP_DIV>)
        .on<A_REMAINDER>(math::handler<do_math, OP_REM>)
        .on<A_AND_T>(math::handler<do_math, OP_AND>)
        .on<A_OR_T>(math::handler<do_math, OP_OR>)
        .on<A_XOR_T>(math::handler<do_math, OP_XOR>)
        .on<A_APPEND>(append)
        .on<A_INSERT>(insert)
        .on<A_CHANGE>(change)
        .on<A_FIND>(find)
        .on<A_SELECT>(select)
        .on<A_SORT>(sort)
        .inherit({A_RANDOM, A_REFLECT, A_EVAL_PATH, A_AT, A_BACK, A_CLEAR, A_COPY, A_HEAD, A_HEAD_Q, A_INDEX_Q,
                  A_LENGTH_Q, A_MOVE, A_NEXT, A_PICK, A_POKE, A_REMOVE, A_REVERSE, A_SKIP, A_TAIL, A_TAIL_Q,
                  A_TAKE, A_MODIFY})
        .commit();
}

}  // namespace vyx::vector
