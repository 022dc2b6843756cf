// The series and data natives: data sets (union, intersect, unique,
// difference, exclude, complement?), which check their arguments and hand the
// work to the datatype of the first set; comparison (equal? and the orderings,
// same?), not and type?; coercion (as); objects made without evaluation
// (construct, extend); and the new-line markers of lists (new-line, new-line?).
#include <vector>

#include "datatypes/arg_errors.h"
#include "datatypes/binary.h"
#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/date.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/time.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/tuple.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/helpers.h"
#include "evaluator/native_table.h"
#include "evaluator/natives.h"
#include "runtime/stack.h"
#include "runtime/base_codecs.h"
#include "runtime/raise.h"

namespace vyx::natives {

namespace {

// Arguments of the running native sit in consecutive cells from stack::arguments, so arg(0) is the
// first declared argument and a refinement's argument sits at the index its refs entry holds.
inline Cell* arg(int i) { return stack::arguments + i; }

// The list datatypes that as may recast into one another: block, paren and the four path kinds,
// but not hash.
inline bool is_list_type(int t) {
    return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_PATH || t == TYPE_LIT_PATH || t == TYPE_SET_PATH ||
           t == TYPE_GET_PATH;
}

}  // namespace

// ---------------------------------------------------------------- data sets

namespace {

// Short local names for the operation codes that set_operation, typeset_op and the datatype
// workers switch on.
constexpr int UNIQUE = series::SET_UNIQUE, UNION = series::SET_UNION, INTERSECT = series::SET_INTERSECT,
              EXCLUDE = series::SET_EXCLUDE, DIFFERENCE = series::SET_DIFFERENCE;

// Block and hash may be mixed in one set operation, though every other pair of datatypes must
// match exactly.
bool block_kind(int t) { return t == TYPE_BLOCK || t == TYPE_HASH; }

// Combines two typesets word by word across data1, data2 and data3, reading set2's word at the
// same offset as set1's. Union ORs, intersect ANDs, exclude keeps set1's bits not in set2, and the
// default (difference) XORs. The result is a modified copy of set1, so neither argument changes.
void typeset_op(int op) {
    // Copies, not pointers, so writing into a cannot touch the argument cells.
    Cell a = *arg(0), b = *arg(1);
    for (uint32_t* w : {&a.data1, &a.data2, &a.data3}) {
        // w - &a.data1 is the word's offset (0, 1 or 2), used to reach the matching word of b.
        uint32_t x = *w, y = *(&b.data1 + (w - &a.data1));
        switch (op) {
        case UNION: *w = x | y; break;
        case INTERSECT: *w = x & y; break;
        case EXCLUDE: *w = x & ~y; break;
        default: *w = x ^ y; break;
        }
    }
    stack::store_result_only(&a);
}

// Shared body of union, intersect, unique, difference and exclude. The template argument is the
// native's declaration, used to check arguments and look up refinements. Type checks come first,
// then the first set's datatype picks the worker. An entry of refs is negative when its refinement
// is absent, else the slot of that refinement's argument.
template <const native_table::Declaration& N>
void set_operation(int op, int check, const int* refs) {
    // check is nonzero when the caller wants the arguments checked against the spec; otherwise
    // they are taken as already checked.
    if (check) N.check(refs);
    // /case and /skip follow the set arguments.
    const int case_ref = refs[N.refinement("case")], skip_ref = refs[N.refinement("skip")];
    Cell* set1 = arg(0);
    int t1 = type_of(set1);
    // unique takes a single set, so there is no second type to match.
    if (op != UNIQUE) {
        int t2 = type_of(arg(1));
        // For example union of a block and a string raises expect_val with block! and string!,
        // while a block and a hash pass on to the block worker.
        if (t1 != t2 && !(block_kind(t1) && block_kind(t2))) {
            Cell a{TYPE_DATATYPE, uint32_t(t1), 0, 0}, b{TYPE_DATATYPE, uint32_t(t2), 0, 0};
            raise_error(err::script_expect_val, &a, &b);
        }
    }
    switch (t1) {
    case TYPE_BITSET:
        bitset::do_set_op(op);
        // bitset::do_set_op produces the result itself, so only keep_result_only follows it.
        stack::keep_result_only();
        return;
    case TYPE_TYPESET:
        // A typeset holds each datatype once already.
        if (op == UNIQUE)
            stack::keep_result_only();
        else
            typeset_op(op);
        return;
    case TYPE_BLOCK: case TYPE_HASH: case TYPE_STRING: {
        // Hash sets go to the block worker alongside blocks. unique passes no second set. /case is
        // passed as a flag, and /skip as its size cell or null when absent.
        auto worker = t1 == TYPE_STRING ? string::set_operation : block::set_operation;
        const Cell* r = worker(op, set1, op == UNIQUE ? nullptr : arg(1), case_ref >= 0,
                               skip_ref >= 0 ? arg(skip_ref) : nullptr);
        stack::store_result_only(r);
        return;
    }
    case TYPE_DATE: {
        // Dates support only difference. The earlier type check has already made set2 a date too.
        if (op != DIFFERENCE) helpers::raise_expect_arg(0, t1);
        // The time between the two instants.
        Cell a = *set1, b = *arg(1);
        // Whole days apart become seconds, and the difference of the times of day is added. For
        // example, two dates one day apart at the same time give 1 * 86400 + 0 = 86400 seconds,
        // made into a time value.
        double seconds = double(date::to_days(a.data1) - date::to_days(b.data1)) * 86400.0 +
                         (date::seconds(&a) - date::seconds(&b));
        Cell result;
        time::make_at(seconds, &result);
        stack::store_result_only(&result);
        return;
    }
    default:
        break;
    }
    // Datatypes with no set worker, and any case that breaks out of the switch, raise expect_arg
    // for set1's datatype.
    helpers::raise_expect_arg(0, t1);
}

}  // namespace

// Each declaration registers a native under its word with a spec made of joined raw strings. The
// five set natives differ only in the operation code they pass to set_operation.
VYX_NATIVE(union_, 41, "union",
           R"~("Returns the union of two data sets, without duplicates")~"
           R"~( set1 [block! hash! string! bitset! typeset!] set2 [block! hash! string! bitset! typeset!])~"
           R"~( /case "Tells upper and lower case apart")~"
           R"~( /skip "Treats the series as records of a size" size [integer!])~"
           R"~( return: [block! hash! string! bitset! typeset!])~");
void union_(int check, const int* refs) { set_operation<native_union_>(UNION, check, refs); }
VYX_NATIVE(intersect_, 42, "intersect",
           R"~("Returns the values two data sets have in common, without duplicates")~"
           R"~( set1 [block! hash! string! bitset! typeset!] set2 [block! hash! string! bitset! typeset!])~"
           R"~( /case "Tells upper and lower case apart")~"
           R"~( /skip "Treats the series as records of a size" size [integer!])~"
           R"~( return: [block! hash! string! bitset! typeset!])~");
void intersect_(int check, const int* refs) { set_operation<native_intersect_>(INTERSECT, check, refs); }
VYX_NATIVE(unique_, 43, "unique",
           R"~("Returns the values of a data set without duplicates" set [block! hash! string!])~"
           R"~( /case "Tells upper and lower case apart")~"
           R"~( /skip "Treats the series as records of a size" size [integer!] return: [block! hash! string!])~");
void unique_(int check, const int* refs) { set_operation<native_unique_>(UNIQUE, check, refs); }
VYX_NATIVE(difference_, 44, "difference",
           R"~("Returns the values that only one of two data sets holds, or the time between two dates")~"
           R"~( set1 [block! hash! string! bitset! typeset! date!] set2 [block! hash! string! bitset! typeset! date!])~"
           R"~( /case "Tells upper and lower case apart")~"
           R"~( /skip "Treats the series as records of a size" size [integer!])~"
           R"~( return: [block! hash! string! bitset! typeset! time!])~");
void difference_(int check, const int* refs) { set_operation<native_difference_>(DIFFERENCE, check, refs); }
VYX_NATIVE(exclude_, 45, "exclude",
           R"~("Returns the values of the first data set that the second does not hold, without duplicates")~"
           R"~( set1 [block! hash! string! bitset! typeset!] set2 [block! hash! string! bitset! typeset!])~"
           R"~( /case "Tells upper and lower case apart")~"
           R"~( /skip "Treats the series as records of a size" size [integer!])~"
           R"~( return: [block! hash! string! bitset! typeset!])~");
void exclude_(int check, const int* refs) { set_operation<native_exclude_>(EXCLUDE, check, refs); }

VYX_NATIVE(complement_q, 46, "complement?",
           R"~("Returns true if a bitset is complemented" bits [bitset!])~");
// Answers whether the bitset argument is marked complemented, as reported by
// bitset::is_complemented, and boxes the answer as a logic.
void complement_q(int check, const int* refs) {
    if (check) native_complement_q.check(refs);
    bool r = bitset::is_complemented(arg(0));
    logic::box(r);
}

// Comparison and reflection -------------------------------------------------------

namespace {

// One body serves all seven comparison natives, with the comparison fixed by the template
// argument. The check flag and refs are not used, since these natives take no refinements.
template <int Op>
void compare_(int, const int*) {
    actions::compare_to_logic(Op);
    stack::keep_result_only();
}
VYX_NATIVE_AS(native_greater_or_equal, compare_<COMP_GREATER_EQUAL>, N_GREATER_OR_EQUAL, "greater-or-equal?",
              R"~("Returns true if the first value is greater than or equal to the second")~"
              R"~( value1 [any-type!] value2 [any-type!])~");
VYX_NATIVE_AS(native_lesser_or_equal, compare_<COMP_LESSER_EQUAL>, N_LESSER_OR_EQUAL, "lesser-or-equal?",
              R"~("Returns true if the first value is less than or equal to the second")~"
              R"~( value1 [any-type!] value2 [any-type!])~");
VYX_NATIVE_AS(native_greater, compare_<COMP_GREATER>, N_GREATER, "greater?",
              R"~("Returns true if the first value is greater than the second")~"
              R"~( value1 [any-type!] value2 [any-type!])~");
VYX_NATIVE_AS(native_lesser, compare_<COMP_LESSER>, N_LESSER, "lesser?",
              R"~("Returns true if the first value is less than the second")~"
              R"~( value1 [any-type!] value2 [any-type!])~");
VYX_NATIVE_AS(native_strict_equal, compare_<COMP_STRICT_EQUAL>, N_STRICT_EQUAL, "strict-equal?",
              R"~("Returns true if two values are equal and of the same datatype")~"
              R"~( value1 [any-type!] value2 [any-type!])~");
VYX_NATIVE_AS(native_not_equal, compare_<COMP_NOT_EQUAL>, N_NOT_EQUAL, "not-equal?",
              R"~("Returns true if two values are not equal" value1 [any-type!] value2 [any-type!])~");
VYX_NATIVE_AS(native_equal, compare_<COMP_EQUAL>, N_EQUAL, "equal?",
              R"~("Returns true if two values are equal" value1 [any-type!] value2 [any-type!])~");

VYX_NATIVE(not_, N_NOT, "not",
           R"~("Returns true for none or false, and false for any other value" value [any-type!])~");
// logic::truth decides truthiness, so only none and false give true here.
void not_(int, const int*) {
    logic::box(!logic::truth(arg(0)));
    stack::keep_result_only();
}

VYX_NATIVE(type_q, N_TYPE_Q, "type?",
           R"~("Returns the datatype of a value" value [any-type!] /word "Returns the datatype's word instead")~");
// With /word the result is the word spelled as the datatype's name from type_names. Without it, a
// datatype cell holds the type number in data1.
void type_q(int, const int* refs) {
    int t = type_of(arg(0));
    if (refs[native_type_q.refinement("word")] >= 0) {
        Cell w = word::load(type_names[t].name);
        stack::store_result_only(&w);
    } else {
        Cell dt{TYPE_DATATYPE, uint32_t(t), 0, 0};
        stack::store_result_only(&dt);
    }
}

}  // namespace

// same? value1 value2: identity, not equality. Values of different datatypes
// are never the same; within one datatype, what "the same value" means
// follows what the cell stands for: a series position, a context, an exact
// bit pattern.
bool is_same(const Cell* a, const Cell* b) {
    // Series values are compared by node in data2 and index in data1, so two series over one node
    // at different positions are not the same.
    int t = type_of(a);
    if (t != type_of(b)) return false;
    if (is_series_type(t)) return a->data2 == b->data2 && a->data1 == b->data1;
    switch (t) {
    case TYPE_NONE: case TYPE_UNSET:
    case TYPE_EVENT:  // an event answers every equality test alike, sameness too
        return true;
    // These datatypes keep their identity in data1 alone, such as the context of an object.
    case TYPE_DATATYPE: case TYPE_LOGIC: case TYPE_OBJECT:
        return a->data1 == b->data1;
    // Only data2 carries the value here, so the other words are ignored.
    case TYPE_CHAR: case TYPE_INTEGER: case TYPE_BITSET:
        return a->data2 == b->data2;
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_PAIR: case TYPE_TIME:
        // Bit-identical: 0.0 and -0.0 differ, a NaN is the same as itself.
        return a->data2 == b->data2 && a->data3 == b->data3;
    case TYPE_TUPLE:
        // Trailing zero bytes do not count: 1.2.3 is the same as 1.2.3.0.
        return tuple::compare(a, b) == 0;
    case TYPE_MONEY: {
        // Copies are passed so that compare_values gets cells it may modify without touching the
        // arguments.
        Cell x = *a, y = *b;
        return actions::compare_values(&x, &y, COMP_STRICT_EQUAL);
    }
    case TYPE_NATIVE: case TYPE_ACTION: case TYPE_POINT2D:
        return a->data1 == b->data1 && a->data2 == b->data2;
    case TYPE_OP:
        // An op is the same when made from the same callable.
        return ((a->header ^ b->header) & op::SOURCE_MASK) == 0 && a->data1 == b->data1 && a->data2 == b->data2 &&
               a->data3 == b->data3;
    default:
        // Any other datatype is the same only when all three data words match exactly.
        return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
    }
}

VYX_NATIVE(same_, N_SAME, "same?",
           R"~("Returns true if two values are the same value: the same series at the same position, the same object, or equal immediate values")~"
           R"~( value1 [any-type!] value2 [any-type!])~");
// Boxes the answer of is_same for the two arguments.
void same_(int, const int*) {
    logic::box(is_same(arg(0), arg(1)));
    stack::keep_result_only();
}

// Coercion and objects --------------------------------------------------------------

VYX_NATIVE(as_, 98, "as",
           R"~("Returns a series as a related datatype, sharing its values rather than copying them")~"
           R"~( type [datatype! block! paren! any-path! any-string!] spec [block! paren! any-path! any-string!])~");
// Recasts spec by replacing only the type bits of its header, so data and position are kept and
// the result shares the same values. The target may be given as a datatype or as a value of the
// wanted type: as path! [a b] and as (a/b) [a b] both give a path over the block's cells.
void as_(int check, const int* refs) {
    if (check) native_as_.check(refs);
    Cell type = *arg(0);
    Cell spec = *arg(1);
    int target = type_of(&type) == TYPE_DATATYPE ? int(type.data1) : type_of(&type);
    int from = type_of(&spec);
    // Both sides must be lists or both must be strings. For example a block to a string raises
    // not_same_class with block! and string!.
    bool lists = is_list_type(target) && is_list_type(from);
    bool strings = is_any_string(target) && is_any_string(from);
    if (!lists && !strings) {
        Cell a{TYPE_DATATYPE, uint32_t(from), 0, 0};
        Cell b{TYPE_DATATYPE, uint32_t(target), 0, 0};
        raise_error(err::script_not_same_class, &a, &b);
    }
    spec.header = (spec.header & ~TYPE_MASK) | uint32_t(target);
    stack::store_result_only(&spec);
}

VYX_NATIVE(construct_, 68, "construct",
           R"~("Returns an object made from a spec block whose values are not evaluated" block [block!])~"
           R"~( /with "Makes it from a prototype object" object [object!])~"
           R"~( /only "Keeps words such as true, false and none as words")~");
// Builds the object from the spec, with the /with prototype when given and /only passed as a flag.
// object::push_new leaves the new object on top of the stack, and it is copied out before becoming
// the result.
void construct_(int check, const int* refs) {
    if (check) native_construct_.check(refs);
    Cell spec = *arg(0);
    bool only = refs[native_construct_.refinement("only")] >= 0;
    if (refs[native_construct_.refinement("with")] >= 0) {
        Cell proto = *arg(refs[native_construct_.refinement("with")]);
        object::push_new(&spec, &proto, only);
    } else {
        object::push_new(&spec, nullptr, only);
    }
    Cell result = *(stack::top - 1);
    stack::store_result_only(&result);
}

VYX_NATIVE(extend_, 83, "extend",
           R"~("Adds the key and value pairs of a spec to a map or object and returns it")~"
           R"~( obj [object! map!] spec [block! hash! map!] /case "Tells upper and lower case apart in keys")~");
// Only a map target is handled, and only with a block or hash spec; map::extend adds the pairs,
// with /case deciding whether keys of different case are told apart.
void extend_(int check, const int* refs) {
    if (check) native_extend_.check(refs);
    // Objects are not extended in place; a map takes the pairs of the block.
    if (type_of(arg(0)) != TYPE_MAP) raise_error(err::internal_not_done);
    Cell spec = *arg(1);
    if (type_of(&spec) == TYPE_MAP) {
        // A map's pairs are its live body.
        raise_error(err::internal_not_done);
    }
    map::extend(arg(0), &spec, refs[native_extend_.refinement("case")] >= 0);
}

// new-line and new-line? ---------------------------------------------------------------

VYX_NATIVE(new_line_, 89, "new-line",
           R"~("Sets or clears the new-line marker at a position of a list and returns the list")~"
           R"~( position [any-list!] value [logic!])~"
           R"~( /all "Sets or clears it at every position from there to the tail")~"
           R"~( /skip "Sets or clears it at every position a number of values apart" size [integer!])~"
           R"~( return: [any-list!])~");
// Sets or clears new-line markers from the position's index (data1) in the list node (data2). The
// period decides which cells are touched: 0 means only the cell at the position, 1 (/all) means
// every cell to the tail, and n (/skip n) sets the marker on every nth cell when value is true.
// The position itself is returned unchanged.
void new_line_(int check, const int* refs) {
    if (check) native_new_line_.check(refs);
    const int all = refs[native_new_line_.refinement("all")], skip = refs[native_new_line_.refinement("skip")];
    Cell position = *arg(0);
    bool mark = logic::truth(arg(1));
    Node node = position.data2;
    uint32_t n = blk::size(node);
    uint32_t period = 0;
    if (skip >= 0) {
        int32_t size = integer::get(arg(skip));
        // A size of zero or below raises out_of_range, which also keeps k % period from dividing
        // by zero.
        if (size <= 0) raise_error(err::script_out_of_range, arg(skip));
        period = uint32_t(size);
    } else if (all >= 0) {
        period = 1;
    }
    auto set = [](Cell* c, bool on) {
        if (on)
            c->header |= FLAG_NEW_LINE;
        else
            clear_new_line_flag(c);
    };
    if (period == 0) {
        // A position at or past the tail has no cell, so nothing is changed.
        if (position.data1 < n) set(blk::at(node, position.data1), mark);
    } else {
        // k counts from the position, not from the head. For example with /skip 2 from index 1,
        // mark true, cells 1, 3 and 5 are marked and cells 2, 4 and 6 are cleared.
        for (uint32_t i = position.data1, k = 0; i < n; i++, k++) {
            bool on_period = period == 1 || k % period == 0;
            set(blk::at(node, i), on_period == mark);
        }
    }
    stack::store_result_only(&position);
}

VYX_NATIVE(new_line_q, 90, "new-line?",
           R"~("Returns true if the value at a position of a list starts a new line" position [any-list!])~"
           R"~( return: [logic!])~");
void new_line_q(int check, const int* refs) {
    if (check) native_new_line_q.check(refs);
    Cell* position = arg(0);
    // A position at or past the tail answers false rather than reading a cell.
    bool marked = position->data1 < blk::size(position->data2) &&
                  (blk::at(position->data2, position->data1)->header & FLAG_NEW_LINE);
    logic::box(marked);
    stack::keep_result_only();
}

}  // namespace vyx::natives
