// Compiled bodies of the block helpers of measure.vyx: rejoin, and sum and
// average over integers and floats (any other value leaves the call to the
// Vyx body).
#include <cstdint>

#include "datatypes/actions.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/simple.h"
#include "datatypes/word.h"
#include "evaluator/compiled.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::measure {

namespace {

// A sum as `+` builds it: an integer until a sum does not fit or a float
// joins, then a float.
struct Sum {
    bool is_float = false;
    int32_t i = 0;
    double f = 0;

    void add(const Cell* v) {
        if (type_of(v) == TYPE_INTEGER) {
            int32_t n = int32_t(v->data2), r;
            if (is_float) {
                f = f + double(n);
            } else if (__builtin_add_overflow(i, n, &r)) {
                f = double(i) + double(n);
                is_float = true;
            } else {
                i = r;
            }
        } else {
            double d = cell_float(v);
            f = (is_float ? f : double(i)) + d;
            is_float = true;
        }
    }
    Cell value() const {
        Cell c{TYPE_INTEGER, 0, uint32_t(i), 0};
        if (is_float) float_::make_at(&c, f);
        return c;
    }
};

// The sum of a block's numbers from its index, or false when one of them is
// no integer or float (the Vyx body takes those). Polls on long blocks.
bool sum_of(const Cell* values, Sum& sum, uint32_t& count) {
    int t = type_of(values);
    if (t != TYPE_BLOCK && t != TYPE_PAREN && t != TYPE_HASH) return false;
    uint32_t from = values->data1, n = blk::size(values->data2);
    count = from < n ? n - from : 0;
    const Cell* cells = node_buffer(values->data2)->read_cells();
    for (uint32_t k = from; k < n; k++) {
        int vt = type_of(cells + k);
        if (vt != TYPE_INTEGER && vt != TYPE_FLOAT) return false;
    }
    // The accumulator starts as a zero of the first value's type.
    sum.is_float = count && type_of(cells + from) == TYPE_FLOAT;
    for (uint32_t k = from; k < n; k++) {
        if ((k & 0xFFFF) == 0xFFFF && !compiled::poll()) return true;
        sum.add(node_buffer(values->data2)->read_cells() + k);
    }
    return true;
}

// The values a rejoin joins without the calls of the Vyx body: text,
// characters and numbers, which append writes as their characters or their
// formed text.
bool joinable(int t) {
    return t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_EMAIL || t == TYPE_CHAR ||
           t == TYPE_INTEGER || t == TYPE_FLOAT;
}

constexpr uint32_t QUICK_VALUES = 16;

// rejoin of a short block whose every value is one that evaluating runs
// nothing and cannot fail (see compiled::value_as_is), all joinable, the
// first a string or no series: reduce would give the values as they stand,
// so the string that appending them to a copy of the first (or to its form)
// makes is made at once. False, with nothing done, for any other block.
bool quick_rejoin(const Cell* block) {
    uint32_t from = block->data1, n = blk::size(block->data2);
    if (from >= n || n - from > QUICK_VALUES) return false;
    Cell values[QUICK_VALUES];
    uint32_t count = n - from, room = 0;
    Cell* cells = node_buffer(block->data2)->code_cells();
    for (uint32_t k = 0; k < count; k++) {
        const Cell* v = compiled::value_as_is(cells + from + k);
        if (!v || !joinable(type_of(v))) return false;
        values[k] = *v;
        room += type_of(v) == TYPE_CHAR || !is_series_type(type_of(v)) ? 24 : series::rs_length(v);
    }
    int first = type_of(values);
    if (is_series_type(first) && first != TYPE_STRING) return false;
    // Nothing below can fail or run code; the string is reachable on the
    // stack while it grows.
    Cell* out = string::push(room);
    for (uint32_t k = 0; k < count; k++) {
        Cell* v = values + k;
        int t = type_of(v);
        if (t == TYPE_CHAR) {
            string::append_char(node_buffer(out->data2), v->data2);
        } else if (is_series_type(t)) {
            // A one-byte character is its code point: the text is copied byte for byte.
            SeriesBuffer* b = node_buffer(v->data2);
            uint32_t length = series::rs_length(v);
            if (b->unit() == 1)
                string::concatenate_literal(out, {reinterpret_cast<const char*>(b->read_head()) + v->data1, length},
                                            NO_LIMIT);
            else
                string::concatenate(out, v, -1, 0, true, false);
        } else {
            auto form = reinterpret_cast<act::Form>(get_handler(t, A_FORM));
            form(v, out, NO_LIMIT);
        }
    }
    stack::store_result_only(out);
    return true;
}

}  // namespace

VYX_COMPILED_BODY(sum_body, "sum", "library/lang/measure.vyx", "values [block! vector! paren! hash!]") {
    Sum sum;
    uint32_t count;
    if (!sum_of(stack::arguments, sum, count)) return false;
    if (stack::thrown) return true;
    Cell v = sum.value();
    stack::store_result_only(&v);
    return true;
}

VYX_COMPILED_BODY(average_body, "average", "library/lang/measure.vyx", "block [block! vector! paren! hash!]") {
    Sum sum;
    uint32_t count;
    if (!sum_of(stack::arguments, sum, count)) return false;
    if (stack::thrown) return true;
    Cell v{TYPE_NONE, 0, 0, 0};
    if (count) {
        // divide: an integer quotient when it is exact, else a float.
        int32_t n = int32_t(count);
        if (sum.is_float)
            float_::make_at(&v, sum.f / double(n));
        else if (sum.i % n == 0)
            v = Cell{TYPE_INTEGER, 0, uint32_t(sum.i / n), 0};
        else
            float_::make_at(&v, double(sum.i) / double(n));
    }
    stack::store_result_only(&v);
    return true;
}

// reduce, then a copy of the first value (or its text) with the rest
// appended: the natives and actions the Vyx body calls, under frames named
// alike.
VYX_COMPILED_BODY(rejoin_body, "rejoin", "library/lang/measure.vyx", "block [block!]") {
    static const Cell reduce_word = word::load("reduce");
    static const uint32_t reduce_number = compiled::native_number("reduce");
    static const Cell copy_word = word::load("copy");
    static const Cell form_word = word::load("form");
    static const Cell append_word = word::load("append");
    if (quick_rejoin(stack::arguments)) return true;
    const int no_refinements[4] = {-1, -1, -1, -1};
    Cell block = stack::arguments[0];
    Cell* reduced = compiled::call_native(reduce_word, reduce_number, &block, 1, no_refinements);
    if (!reduced) return true;
    // `block:` holds the reduced values from here on.
    stack::arguments[0] = *reduced;
    if (blk::length(reduced) == 0) {
        stack::keep_result_only();
        return true;
    }
    Cell first = *blk::head(reduced);
    Cell* out = is_series_type(type_of(&first))
                    ? compiled::call_action(copy_word, A_COPY, &first, 1, no_refinements)
                    : compiled::call_action(form_word, A_FORM, &first, 1, no_refinements);
    if (!out) return true;
    Cell args[2] = {*out, stack::arguments[0]};
    args[1].data1++;
    Cell* joined = compiled::call_action(append_word, A_APPEND, args, 2, no_refinements);
    if (!joined) return true;
    stack::store_result_only(joined);
    return true;
}

}  // namespace vyx::measure
