/*
 * Implements the handlers every series type shares. Position actions rewrite the head (payload
 * word 1) of the argument cell at stack::arguments in place, clamping it into the range 0 to the
 * length. Element access dispatches on the buffer's unit and the value's type: cells, characters,
 * bytes or vector elements. Each modifying action wraps its buffer change in two notify calls, one
 * before and one after, so an owned series' owner hears of it. Buffer pointers are fetched again
 * after the first call because the owner's handler may allocate. cut and copy_range are the shared
 * primitives for removing and copying runs, and register_type binds all of these handlers to
 * series! action slots.
 */
#include "datatypes/series.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/hash.h"
#include "datatypes/ownership.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/vector.h"
#include "datatypes/word.h"
#include "runtime/cells.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/hash_index.h"
#include "runtime/murmur3.h"
#include "runtime/raise.h"

namespace vyx::series {

// Null until the ownership module installs a hook; while it is null, notify answers false and no
// owner is told.
OwnershipCheck ownership_check = nullptr;

namespace {

// An integer! keeps its value in payload word 2; a datatype! keeps its type number in word 1.
Cell integer_cell(int32_t v) { return Cell{TYPE_INTEGER, 0, uint32_t(v), 0}; }
Cell datatype_cell(int t) { return Cell{TYPE_DATATYPE, uint32_t(t), 0, 0}; }

// The answer of take without /part: read by the caller before anything else runs.
Cell taken_scratch;
// pick answers a pointer to this cell, and every pick overwrites it, so a caller must copy the
// value before the next pick.
Cell picked_scratch;

// Clamps a head that lies beyond the tail.
uint32_t clamp_head(Cell* s) {
    // Writes the clamp back into the value itself: a head of 7 on a 5-element buffer becomes 5.
    uint32_t n = length_from_head(s);
    if (s->data1 > n) s->data1 = n;
    return s->data1;
}

// Clamps into [0, n]: -3 becomes 0, and 12 on 10 elements becomes 10.
void set_position(Cell* s, int64_t pos) {
    int64_t n = length_from_head(s);
    if (pos < 0) pos = 0;
    if (pos > n) pos = n;
    s->data1 = uint32_t(pos);
}

// Only integer! offsets are accepted, and their value is read from payload word 2.
int32_t offset_arg(const Cell* arg) {
    if (type_of(arg) != TYPE_INTEGER) raise_error(err::script_invalid_arg, arg);
    return int32_t(arg->data2);
}

// tmp holds 16 bytes, the widest unit (a cell), so bytes must not exceed 16.
void swap_elements(uint8_t* a, uint8_t* b, uint32_t bytes) {
    uint8_t tmp[16];
    std::memcpy(tmp, a, bytes);
    std::memcpy(a, b, bytes);
    std::memcpy(b, tmp, bytes);
}

}  // namespace

// Positions count from the buffer's start. A k at or past the end, or a zero count, leaves the
// buffer unchanged. Otherwise the count is clipped to the elements after k: with n=10, k=7 and
// count=5, three elements go and nothing needs moving. No owner is notified here.
void cut(const Cell* s, uint32_t k, uint32_t count) {
    SeriesBuffer* b = buffer_of(s);
    uint32_t shift = unit_shift(b->unit());
    uint32_t n = (b->tail - b->offset) >> shift;
    if (k >= n || count == 0) return;
    if (count > n - k) count = n - k;
    uint8_t* at = element_at(b, k);
    uint32_t rest = (n - k - count) << shift;
    if (rest) std::memmove(at, at + (count << shift), rest);
    b->tail -= count << shift;
}

Cell named_word(const char* name) {
    if (symbol::table() == 0) return NONE_CELL;
    return Cell{TYPE_WORD, 0, uint32_t(symbol::make(name)), uint32_t(-1)};
}

// Either an integer!, which may be negative, or a head difference. With s at head 2 and part at
// head 6 the count is 4; with to_tail and part at 6 of 10 elements it is also 4.
int32_t part_count(const Cell* s, const Cell* part, bool to_tail) {
    if (type_of(part) == TYPE_INTEGER) return int32_t(part->data2);
    if (type_of(part) == type_of(s) && part->data2 == s->data2) {
        if (to_tail) return int32_t(length_from_head(part)) - int32_t(part->data1);
        return int32_t(part->data1) - int32_t(s->data1);
    }
    Cell word = named_word("part");
    raise_error(err::script_invalid_refine_arg, &word, part);
}

int64_t find_step(const Cell* skip) {
    if (!skip) return 1;
    // A decimal's cell holds no integer to read.
    if (type_of(skip) != TYPE_INTEGER) {
        Cell word = named_word("skip");
        raise_error(err::script_invalid_refine_arg, &word, skip);
    }
    int32_t step = int32_t(skip->data2);
    // A step of 0 or below would never advance through the series.
    if (step < 1) raise_error(err::script_out_of_range, skip);
    return step;
}

// end is index + count clipped to n, or n when the count is negative. Forward or /last searches
// use [index, end). Reverse without /last uses the count elements before index: index 5 with count
// 3 gives low 2, high 5.
bool find_bounds(uint32_t index, uint32_t n, int64_t count, bool last, bool reverse, bool match, FindBounds& out) {
    int64_t end = count >= 0 ? std::min<int64_t>(int64_t(index) + count, n) : n;
    out.backward = last || reverse;
    if (last || !reverse) {
        out.low = index;
        out.high = end;
        return true;
    }
    out.low = count >= 0 ? std::max<int64_t>(int64_t(index) - count, 0) : 0;
    out.high = index;
    return !match;
}

// A unit of 16 means cells whatever the type, so the unit is checked before the string and binary
// cases.
void element_value(const Cell* s, uint32_t k, Cell* out) {
    SeriesBuffer* b = buffer_of(s);
    int t = type_of(s);
    if (b->unit() == 16) {
        *out = b->read_cells()[k];
    } else if (is_string_like(t)) {
        *out = Cell{TYPE_CHAR, 0, string::get_char(element_at(b, k), b->unit()), 0};
    } else if (t == TYPE_BINARY) {
        *out = integer_cell(*element_at(b, k));
    } else if (t == TYPE_VECTOR) {
        vector::element_value(s, k, out);
    } else {
        // image! reads its elements through its own type.
        raise_error(err::internal_not_done);
    }
}

// A zero count still allocates room for one element so that a buffer exists. The new value's head
// is 0.
Cell* copy_range(const Cell* s, uint32_t start, uint32_t count, Cell* target) {
    Cell source = *s;  // s may live in a buffer that the allocation moves
    uint32_t unit = buffer_of(&source)->unit();
    Node node = new_series(count ? count : 1, unit, 0);
    SeriesBuffer* from = buffer_of(&source);
    SeriesBuffer* to = node_buffer(node);
    // The new buffer keeps its own allocation flags and takes the source's other flags, except
    // owned, mark, middle and age.
    constexpr uint32_t KEEP_OWN = series_flag::BIG | series_flag::IN_USE | series_flag::FRESH;
    constexpr uint32_t NOT_COPIED =
        KEEP_OWN | series_flag::OWNED | series_flag::MARK | series_flag::MIDDLE | series_flag::AGE;
    to->flags = (to->flags & KEEP_OWN) | (from->flags & ~NOT_COPIED);
    uint32_t bytes = count << unit_shift(unit);
    if (bytes) std::memcpy(to->data(), element_at(from, start), bytes);
    to->tail = to->offset + bytes;
    // word 3 is the vector's element type; a string's converter scratch is its own
    uint32_t word3 = type_of(&source) == TYPE_VECTOR ? source.data3 : 0;
    *target = Cell{source.header, 0, node, word3};
    return target;
}

// ---------------------------------------------------------------- positions

void at() {
    // Positive indexes are 1-based, while 0 and negatives are relative to the head. From head 3,
    // at 2 gives 4, at 0 gives 3 and at -1 gives 2; the result is then clamped.
    Cell* s = stack::arguments;
    int32_t index = offset_arg(s + 1);
    int64_t pos = s->data1;
    pos += index >= 1 ? int64_t(index) - 1 : int64_t(index);
    set_position(s, pos);
}

// A plain offset from the head, clamped like at.
void skip() {
    Cell* s = stack::arguments;
    set_position(s, int64_t(s->data1) + offset_arg(s + 1));
}

// At head 0 nothing changes; otherwise the head steps back one, and a head beyond the tail is
// clamped to the tail.
void back() {
    Cell* s = stack::arguments;
    if (s->data1 > 0) set_position(s, int64_t(s->data1) - 1);
}

// A head at or beyond the tail stays where it is.
void next() {
    Cell* s = stack::arguments;
    if (s->data1 < length_from_head(s)) s->data1++;
}

void head() { stack::arguments->data1 = 0; }

void tail() {
    Cell* s = stack::arguments;
    s->data1 = length_from_head(s);
}

void is_head() {
    bool at_head = stack::arguments->data1 == 0;
    logic::box(at_head);
}

void is_tail() {
    // Also true when the head lies beyond the tail.
    bool at_tail = series::is_rs_tail(stack::arguments);
    logic::box(at_tail);
}

void index_of() {
    // 1-based and not clamped, so a head beyond the tail is reported as it stands.
    int32_t i = int32_t(stack::arguments->data1) + 1;
    *stack::arguments = integer_cell(i);
}

// Clamps the head in the value, as clamp_head does, before counting.
int length(Cell* s) {
    uint32_t n = length_from_head(s);
    if (s->data1 > n) s->data1 = n;
    return int(n - s->data1);
}

// ---------------------------------------------------------------- elements

const Cell* pick(Cell* s, int index, Cell*) {
    // Uses the same index rule as at, except that index 0 answers none!. From head 2, pick -1
    // reads element 1 and pick 3 reads element 4; positions outside the buffer answer none!.
    int64_t p = int64_t(s->data1) + (index > 0 ? int64_t(index) - 1 : int64_t(index));
    if (index == 0 || p < 0 || p >= int64_t(length_from_head(s))) return &NONE_CELL;
    element_value(s, uint32_t(p), &picked_scratch);
    return &picked_scratch;
}

// The index cell's integer is in payload word 2, and the cell is passed on so that a poke error
// can show it.
const Cell* path_index(Cell* s, Cell* index, Cell* value) {
    int i = int32_t(index->data2);
    return value ? poke(s, i, value, index) : pick(s, i, index);
}

// Out-of-range pokes raise with the caller's own index cell when one is given; otherwise a new
// integer! is built.
const Cell* poke(Cell* s, int index, Cell* data, Cell* boxed_index) {
    int64_t p = int64_t(s->data1) + (index > 0 ? int64_t(index) - 1 : int64_t(index));
    if (index == 0 || p < 0 || p >= int64_t(length_from_head(s))) {
        Cell i = boxed_index ? *boxed_index : integer_cell(index);
        raise_error(err::script_out_of_range, &i);
    }
    int t = type_of(s);
    SeriesBuffer* b = buffer_of(s);
    if (b->unit() == 16) {
        bool owned = notify(s, Change::POKE, false, data, int32_t(p), 1);
        b = buffer_of(s);  // the owner's handler may have allocated
        copy_cell(data, b->cells_for_write(uint32_t(p), 1));
        if (owned) notify(s, Change::POKE, true, data, int32_t(p), 1);
    } else if (is_string_like(t)) {
        // Strings accept only char! values.
        if (type_of(data) != TYPE_CHAR) raise_error(err::script_invalid_arg, data);
        bool owned = notify(s, Change::POKE, false, data, int32_t(p), 1);
        b = buffer_of(s);  // the owner's handler may have allocated
        string::poke_char(b, uint32_t(p), data->data2);
        if (owned) notify(s, Change::POKE, true, data, int32_t(p), 1);
    } else if (t == TYPE_BINARY) {
        int dt = type_of(data);
        // binary! takes an integer! or a char! whose value fits in one byte.
        if (dt != TYPE_INTEGER && dt != TYPE_CHAR) raise_error(err::script_invalid_arg, data);
        if (data->data2 > 0xFF) raise_error(err::script_out_of_range, data);
        bool owned = notify(s, Change::POKE, false, data, int32_t(p), 1);
        b = buffer_of(s);  // the owner's handler may have allocated
        *element_at(b, uint32_t(p)) = uint8_t(data->data2);
        if (owned) notify(s, Change::POKE, true, data, int32_t(p), 1);
    } else if (t == TYPE_VECTOR) {
        // The value's type must equal the vector's element type.
        if (type_of(data) != vector::element_type(s)) raise_error(err::script_invalid_arg, data);
        bool owned = notify(s, Change::POKE, false, data, int32_t(p), 1);
        b = buffer_of(s);  // the owner's handler may have allocated
        vector::set_value(element_at(b, uint32_t(p)), data, b->unit(), vector::element_type(s));
        if (owned) notify(s, Change::POKE, true, data, int32_t(p), 1);
    } else {
        raise_error(err::internal_not_done);
    }
    return data;
}

// Only a head before the tail changes anything; the tail is cut back to the head. set_last runs in
// every case, so the series is always the result.
void clear(Cell* s) {
    uint32_t h = s->data1;
    if (h < length_from_head(s)) {
        // The before-notice names the head and the count from it; the after-notice reports a count
        // of 0.
        bool owned = notify(s, Change::CLEAR, false, nullptr, int32_t(h), int32_t(rs_length(s)));
        SeriesBuffer* b = buffer_of(s);
        b->tail = b->offset + (h << unit_shift(b->unit()));
        // An emptied string starts over at one byte per character.
        if (h == 0 && is_string_like(type_of(s))) string::clear(s);
        if (owned) notify(s, Change::CLEAR, true, nullptr, int32_t(h), 0);
    }
    stack::set_last(s);
}

void remove(Cell* s, Cell* part, Cell* key) {
    // A count below 1 removes nothing and answers the series unchanged.
    int32_t count = part ? part_count(s, part) : 1;
    if (count < 1) {
        stack::set_last(s);
        return;
    }
    Cell result = *s;
    if (key) {
        // The series type's own find handler, called with every refinement off and with no part or
        // skip.
        auto find = reinterpret_cast<act::Find>(get_handler(type_of(s), A_FIND));
        if (!find) raise_error(err::internal_not_done);
        const Cell* found = find(s, key, nullptr, false, false, false, false, nullptr, nullptr, false, false,
                                 false, false);
        if (type_of(found) == TYPE_NONE) {
            *stack::arguments = NONE_CELL;
            return;
        }
        result = *found;
        // With a key, the found element goes too, together with the count after it: with the
        // default count of 1, remove/key [a 1 b 2] 'b removes b and 2.
        count++;
    }
    // The result keeps the head of the removal position: the found position with a key, otherwise
    // s's own head.
    uint32_t start = result.data1;
    uint32_t n = length_from_head(&result);
    if (start < n) {
        if (uint32_t(count) > n - start) count = int32_t(n - start);
        bool owned = notify(&result, Change::REMOVE, false, nullptr, int32_t(start), count);
        cut(&result, start, uint32_t(count));
        if (owned) notify(&result, Change::REMOVE, true, nullptr, int32_t(start), count);
    }
    *stack::arguments = result;
}

// Answers none! on an empty series, except that a backward take still works from a head past the
// start.
const Cell* take(Cell* s, Cell* part, bool deep, bool last) {
    uint32_t len = rs_length(s);
    // A negative /part count takes from before the position, which the tail has too.
    bool backward = part && !last && type_of(part) == TYPE_INTEGER && int32_t(part->data2) < 0;
    if (len < 1 && !(backward && s->data1 > 0 && length_from_head(s) > 0)) return &NONE_CELL;
    uint32_t h = clamp_head(s);
    uint32_t n = length_from_head(s);
    int64_t count = 1;
    uint32_t start = h;
    if (part) {
        // A /part series positioned before the head takes nothing.
        if (type_of(part) != TYPE_INTEGER && type_of(part) == type_of(s) && part->data2 == s->data2 &&
            part->data1 < h && !last) {
            count = 0;  // a /part position before the head takes nothing
        } else {
            count = part_count(s, part, last);
        }
        // A negative count without /last takes from before the head, clipped at the start. From
        // head 5, -3 gives start 2 and count 3, and -8 gives start 0 and count 5. With /last a
        // negative count takes nothing.
        if (count < 0) {
            if (last) {
                count = 0;
            } else {
                count = -count > int64_t(h) ? int64_t(h) : -count;
                start = h - uint32_t(count);
            }
        } else if (count > int64_t(len)) {
            count = len;
        }
    }
    // /last takes the count elements ending at the tail; without /part that is the final element
    // alone.
    if (last) start = n - uint32_t(count);
    Cell source = *s;
    bool owned = notify(&source, Change::TAKE, false, nullptr, int32_t(start), int32_t(count));
    const Cell* answer;
    if (part) {
        // The pushed slot holds unset! until copy_range writes the copy into it.
        Cell* slot = stack::push_slot();
        slot->header = TYPE_UNSET;
        copy_range(&source, start, uint32_t(count), slot);
        answer = slot;
    } else {
        // The element is read before cut moves the buffer contents.
        element_value(&source, start, &taken_scratch);
        answer = &taken_scratch;
    }
    cut(&source, start, uint32_t(count));
    if (owned) notify(&source, Change::TAKE, true, nullptr, int32_t(start), int32_t(count));
    return answer;
}

// The default count is everything from the head to the tail, or 0 when the head lies beyond it.
const Cell* copy(Cell* s, Cell* result, Cell* part, bool, Cell*) {
    int64_t start = s->data1;
    int64_t n = length_from_head(s);
    int64_t count = start > n ? 0 : n - start;
    if (part) {
        // A pair! gives x and y: start is head + x - 1 for a positive x and head + x for a
        // negative one, and the count is y - x, or 0 when y < x. From head 0, 2x5 gives start 1
        // and count 3.
        if (type_of(part) == TYPE_PAIR) {
            int32_t x = int32_t(part->data2), y = int32_t(part->data3);
            start = x < 0 ? start + x : start + x - 1;
            if (start < 0) start = 0;
            count = y < x ? 0 : int64_t(y) - x;
        } else {
            count = part_count(s, part);
        }
        // A negative count copies from before the head: from head 5, -3 gives start 2 and count 3.
        // A stretch that would begin before 0 becomes everything from 0 to the head.
        if (count < 0) {
            count = -count;
            start -= count;
            if (start < 0) {
                count = s->data1;
                start = 0;
            }
        }
    }
    // A start beyond the tail gives an empty copy at the tail.
    if (start > n) {
        start = n;
        count = 0;
    }
    if (count > n - start) count = n - start;
    copy_range(s, uint32_t(start), uint32_t(count), result);
    return result;
}

void reverse(Cell* s, Cell* part, Cell* skip_arg) {
    // set_last is set first so that every early return answers s.
    stack::set_last(s);
    if (is_rs_tail(s)) return;
    uint32_t h = s->data1;
    int64_t count = rs_length(s);
    if (part) {
        int64_t c = part_count(s, part);
        if (c < 1) return;
        if (c < count) count = c;
    }
    int64_t size = 1;
    if (skip_arg) {
        if (type_of(skip_arg) != TYPE_INTEGER) {
            Cell word = named_word("skip");
            raise_error(err::script_invalid_refine_arg, &word, skip_arg);
        }
        size = int32_t(skip_arg->data2);
        // One record covering the whole range is already its own reverse; this check runs before
        // the size check.
        if (size == count) return;
        if (size < 1) raise_error(err::script_out_of_range, skip_arg);
        // The range must split into whole records. With /skip 2, [1 2 3 4 5 6] becomes [5 6 3 4 1
        // 2], and a count of 5 would raise.
        if (count < size || count % size != 0) {
            Cell word = named_word("skip");
            raise_error(err::script_invalid_refine_arg, &word, skip_arg);
        }
    }
    bool owned = notify(s, Change::REVERSE, false, nullptr, int32_t(h), int32_t(count));
    SeriesBuffer* b = buffer_of(s);
    uint32_t unit = b->unit();
    uint32_t records = uint32_t(count / size);
    uint32_t rec_bytes = uint32_t(size) * unit;
    uint8_t* base = element_at(b, h);
    if (size == 1) {
        for (uint32_t i = 0, j = records - 1; i < j; i++, j--)
            swap_elements(base + i * unit, base + j * unit, unit);
    } else {
        std::vector<uint8_t> tmp(rec_bytes);
        for (uint32_t i = 0, j = records - 1; i < j; i++, j--) {
            std::memcpy(tmp.data(), base + size_t(i) * rec_bytes, rec_bytes);
            std::memcpy(base + size_t(i) * rec_bytes, base + size_t(j) * rec_bytes, rec_bytes);
            std::memcpy(base + size_t(j) * rec_bytes, tmp.data(), rec_bytes);
        }
    }
    if (owned) notify(s, Change::REVERSE, true, nullptr, int32_t(h), int32_t(count));
}

const Cell* move(Cell* origin, Cell* target, Cell* part) {
    int tt = type_of(target);
    // The target must be a series; anything else raises expect-arg, naming move, the target's type
    // and the target argument.
    if (!is_series_type(tt)) {
        Cell action = named_word("move"), type = datatype_cell(tt), arg = named_word("target");
        raise_error(err::script_expect_arg, &action, &type, &arg);
    }
    if (is_rs_tail(origin)) return target;
    int64_t count = 1;
    if (part) {
        count = part_count(origin, part);
        if (count < 1) return target;
    }
    uint32_t i = clamp_head(origin);
    int64_t len = rs_length(origin);
    if (count > len) count = len;
    uint32_t c = uint32_t(count);
    int ot = type_of(origin);

    if (origin->data2 != target->data2) {
        bool block_side = is_block_like(ot), other_block = is_block_like(tt);
        // Vector elements move only between vectors of one element type and size.
        bool vectors_differ = (ot == TYPE_VECTOR || tt == TYPE_VECTOR) &&
                              (ot != tt || origin->data3 != target->data3 ||
                               buffer_of(origin)->unit() != buffer_of(target)->unit());
        // Blocks move only into blocks and other series only into non-blocks.
        if (block_side != other_block || vectors_differ) {
            Cell a = datatype_cell(ot), b2 = datatype_cell(tt);
            raise_error(err::script_move_bad, &a, &b2);
        }
        SeriesBuffer* sb = buffer_of(origin);
        SeriesBuffer* tb = buffer_of(target);
        Cell src = *origin, dst = *target;
        bool owned = notify(&src, Change::MOVE, false, nullptr, int32_t(i), int32_t(c));
        sb = buffer_of(&src);  // the owner's handler may have allocated
        tb = buffer_of(&dst);
        if (sb->unit() == tb->unit()) {
            uint32_t shift = unit_shift(sb->unit());
            uint32_t t = clamp_head(&dst);
            uint32_t tn = length_from_head(&dst);
            uint64_t need = uint64_t(tb->offset) + (uint64_t(tn + c) << shift);
            // The target grows to twice the bytes it needs once its room runs short.
            if (need > tb->size) tb = grow_series(tb, int64_t(need - tb->offset) * 2);
            sb = buffer_of(&src);  // growth may have moved the source too
            uint8_t* at = element_at(tb, t);
            // Opens a gap of c elements at the target head, copies the run into it and then
            // removes the run from the origin.
            std::memmove(at + (c << shift), at, size_t(tn - t) << shift);
            std::memcpy(at, element_at(sb, i), size_t(c) << shift);
            tb->tail += c << shift;
            cut(&src, i, c);
        } else if (is_string_like(ot) && is_string_like(tt)) {
            string::move_chars(&src, &dst, c);
        } else {
            Cell a = datatype_cell(ot), b2 = datatype_cell(tt);
            raise_error(err::script_move_bad, &a, &b2);
        }
        if (owned) notify(&dst, Change::MOVE, true, nullptr, int32_t(dst.data1), int32_t(c));
        if (type_of(&src) != TYPE_HASH) {
            // A hash! target keeps its index in step (a hash! origin does it all itself).
            uint32_t t = clamp_head(&dst), tn = length_from_head(&dst);
            // Called with the target's length before the insert and the span t to t + c that was
            // inserted.
            hash::update(&dst, tn - c, t, t, t + c);
        }
        // The clamped target head is copied back to the caller's cell.
        target->data1 = dst.data1;
        return target;
    }

    // Same buffer: rotate the moved run to the target position.
    uint32_t n = length_from_head(origin);
    uint32_t t = target->data1 > n ? n : target->data1;
    // A target at the origin, or inside the moved run, leaves everything as it is and answers the
    // origin.
    if (t == i || (t > i && t < i + c)) return origin;
    bool owned = notify(origin, Change::MOVE, false, nullptr, int32_t(i), int32_t(c));
    SeriesBuffer* b = buffer_of(origin);
    uint32_t shift = unit_shift(b->unit());
    std::vector<uint8_t> run(size_t(c) << shift);
    std::memcpy(run.data(), element_at(b, i), run.size());
    // Rotates within one buffer. Moving b c (i=1, c=2) to t=4 in [a b c d e] shifts d down and
    // gives [a d b c e]. Moving d e (i=3) to t=1 shifts b c up and gives [a d e b c].
    if (t > i) {
        std::memmove(element_at(b, i), element_at(b, i + c), size_t(t - i - c) << shift);
        std::memcpy(element_at(b, t - c), run.data(), run.size());
    } else {
        std::memmove(element_at(b, t + c), element_at(b, t), size_t(i - t) << shift);
        std::memcpy(element_at(b, t), run.data(), run.size());
    }
    if (owned) notify(origin, Change::MOVE, true, nullptr, int32_t(t), int32_t(c));
    return target;
}

// ---------------------------------------------------------------- random

void randomize(Cell* s, bool seed, bool secure, bool only) {
    uint32_t h = clamp_head(s);
    uint32_t count = rs_length(s);
    // Seeds the generator from a murmur3 hash of the bytes from the head to the tail, and leaves
    // unset! as the result.
    if (seed) {
        SeriesBuffer* b = buffer_of(s);
        size_t bytes = size_t(count) << unit_shift(b->unit());
        random_gen::random_seed(int32_t(murmur3_x86_32(element_at(b, h), bytes, hash_seed)));
        *s = UNSET_CELL;
        return;
    }
    // Picks one element from the head onward, with random_int answering 1 to count; an empty range
    // gives none!.
    if (only) {
        if (count == 0) {
            *s = NONE_CELL;
            return;
        }
        int32_t k = random_gen::random_int(secure, int32_t(count));
        Cell picked;
        element_value(s, h + uint32_t(k) - 1, &picked);
        *s = picked;
        return;
    }
    if (count == 0) return;
    bool owned = notify(s, Change::RANDOM, false, nullptr, int32_t(h), int32_t(count));
    // Front to back: each place takes one of the elements not yet placed.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t k = uint32_t(random_gen::random_int(secure, int32_t(count - i))) - 1;
        if (k == 0) continue;
        SeriesBuffer* b = buffer_of(s);
        swap_elements(element_at(b, h + i), element_at(b, h + i + k), b->unit());
    }
    if (owned) notify(s, Change::RANDOM, true, nullptr, int32_t(h), int32_t(count));
}

// ---------------------------------------------------------------- ownership

// 'owned with [object word] hands the series and the series nested in it to
// that object's field; with none it takes them back. Other fields do nothing.
const Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
    // Only a word! or lit-word! field spelling owned has any effect.
    int ft = type_of(field);
    if (ft != TYPE_WORD && ft != TYPE_LIT_WORD) return value;
    if (symbol::resolve(word::symbol_of(field)) != symbol::resolve(sym::owned)) return value;
    if (type_of(value) == TYPE_NONE) {
        ownership::unbind(target);
        return value;
    }
    // The value's first two elements from its head must be an object! and then any word type.
    if (type_of(value) != TYPE_BLOCK || rs_length(value) < 2) raise_error(err::script_invalid_arg, value);
    Cell owner = *blk::at(value->data2, value->data1);
    Cell word = *blk::at(value->data2, value->data1 + 1);
    if (type_of(&owner) != TYPE_OBJECT || !is_any_word(type_of(&word))) raise_error(err::script_invalid_arg, value);
    ownership::bind_deep(target, &owner, &word);
    return value;
}

// ---------------------------------------------------------------- registration

void register_type() {
    // Binds each shared handler to its action slot on series!, and commit completes the
    // registration.
    Registration(TYPE_SERIES, 0, "series!")
        .on<A_RANDOM>(randomize)
        .on<A_REFLECT>(ownership::reflect_owner)
        .on<A_AT>(at)
        .on<A_BACK>(back)
        .on<A_CLEAR>(clear)
        .on<A_COPY>(copy)
        .on<A_HEAD>(head)
        .on<A_HEAD_Q>(is_head)
        .on<A_INDEX_Q>(index_of)
        .on<A_LENGTH_Q>(length)
        .on<A_MOVE>(move)
        .on<A_NEXT>(next)
        .on<A_PICK>(pick)
        .on<A_POKE>(poke)
        .on<A_REMOVE>(remove)
        .on<A_REVERSE>(reverse)
        .on<A_SKIP>(skip)
        .on<A_TAIL>(tail)
        .on<A_TAIL_Q>(is_tail)
        .on<A_TAKE>(take)
        .on<A_MODIFY>(modify)
        .commit();
}

}  // namespace vyx::series
