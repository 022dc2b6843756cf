// Compiled bodies of helpers.vyx: replace in a string or a binary by a value
// that is no function (parse rules, blocks, lists and vectors, and function
// values, take the Vyx body), split, and cause-error.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/binary.h"
#include "datatypes/error.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/compiled.h"
#include "evaluator/natives.h"
#include "runtime/raise.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::helpers_bodies {

namespace {

constexpr int CHANGE_PART[3] = {2, -1, -1};  // change's /part (its range the third cell), /only, /dup
constexpr int NOTHING[4] = {-1, -1, -1, -1};

inline bool is_function(int t) {
    return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

}  // namespace

// Find mode of the Vyx body: the pattern is found as find finds it (its text
// formed first in a string, unless it is text other than a tag), and each
// match, or the first, is changed into the value. /all writes the series'
// new text once, as changing the series to the text with every match
// changed would leave it.
VYX_COMPILED_BODY(replace_body, "replace", "library/lang/helpers.vyx",
                  "series [any-block! any-string! binary! vector!] pattern value /all /deep /case") {
    static const Cell change_word = word::load("change");
    static const Cell form_word = word::load("form");
    Cell* a = stack::arguments;
    int st = type_of(a), pt = type_of(a + 1);
    if (st != TYPE_STRING && st != TYPE_BINARY) return false;
    if (pt == TYPE_BLOCK || pt == TYPE_BITSET || is_function(pt) || is_function(type_of(a + 2))) return false;
    // An image's pixels are no series buffer that the span below could be
    // read from: its length is the Vyx body's to take.
    if (pt == TYPE_IMAGE) return false;
    bool all = logic::truth(a + 3), case_ = logic::truth(a + 5);
    if (st == TYPE_STRING && (!is_any_string(pt) || pt == TYPE_TAG)) {
        // `pattern: form :pattern`: the text is held in the pattern's cell.
        Cell* formed = compiled::call_action(form_word, A_FORM, a + 1, 1, NOTHING);
        if (!formed) return true;
        a[1] = *formed;
        stack::top = formed;
        pt = TYPE_STRING;
    }
    Cell series = a[0];
    string::Finder finder(&series, a + 1, case_);
    // A text is found in a binary by its UTF-8 bytes, which the match spans.
    uint32_t span = !is_series_type(pt) ? 1
                    : st == TYPE_BINARY && is_any_string(pt) ? finder.length()
                                                             : series::rs_length(a + 1);
    if (span == 0) {
        stack::keep_result_only();
        return true;
    }
    int64_t pos = finder.next(&series, series.data1);
    if (pos < 0) {
        stack::keep_result_only();
        return true;
    }
    if (!all) {
        Cell args[3] = {series, a[2], series};
        args[0].data1 = uint32_t(pos);
        args[2] = Cell{TYPE_INTEGER, 0, span, 0};
        if (!compiled::call_action(change_word, A_CHANGE, args, 3, CHANGE_PART)) return true;
        stack::keep_result_only();
        return true;
    }
    // What changing the value in adds, once: an empty series of the type
    // changed at its tail into the value (a binary takes the text of a
    // value that has no bytes, as change does at a match).
    Cell* value_text = stack::push_slot();
    value_text->header = TYPE_UNSET;
    if (st == TYPE_BINARY)
        binary::make_at(value_text, 16);
    else
        string::make_at(value_text, 16);
    Cell args[3] = {*value_text, a[2], Cell{TYPE_INTEGER, 0, 0, 0}};
    if (!compiled::call_action(change_word, A_CHANGE, args, 3, CHANGE_PART)) return true;
    Cell vt = *value_text;
    // The matches counted first (a halt is served between them); the text
    // is then written once, over the series where it can be.
    uint64_t matches = 1;
    uint32_t found[4096];
    for (uint32_t from = uint32_t(pos) + span;;) {
        uint32_t got = finder.next_many(node_buffer(series.data2), from, span, found, 4096);
        matches += got;
        if (got < 4096) break;
        if (!compiled::poll()) return true;
        from = found[got - 1] + span;
    }
    uint32_t length = uint32_t(series::length_from_head(&series));
    uint32_t unit = std::max(node_buffer(series.data2)->unit(), node_buffer(vt.data2)->unit());
    uint64_t grown = length + matches * (uint64_t(series::rs_length(&vt)) - span);
    if (grown * unit > INT32_MAX) {
        // Past what a series holds: the Vyx body fails as it does.
        stack::top = value_text;
        return false;
    }
    if (string::replace_matches(&series, finder, span, matches, &vt)) {
        stack::keep_result_only();
        return true;
    }
    Cell* out = stack::push_slot();
    out->header = TYPE_UNSET;
    string::replaced_text(out, &series, finder, span, matches, &vt);
    Cell changes[3] = {series, *out, series};
    changes[2].data1 = length;
    if (!compiled::call_action(change_word, A_CHANGE, changes, 3, CHANGE_PART)) return true;
    stack::keep_result_only();
    return true;
}

// The pieces between the delimiters, as parse's `to` finds them (text
// without regard to case) and its copy makes them.
VYX_COMPILED_BODY(split_body, "split", "library/lang/helpers.vyx",
                  "series [any-string!] dlm [string! char! bitset!]") {
    Cell* a = stack::arguments;
    uint32_t width = type_of(a + 1) == TYPE_STRING ? series::rs_length(a + 1) : 1;
    if (width == 0) return false;
    Cell series = a[0];
    Cell* out = stack::push_slot();
    blk::make_at(out, 8);
    string::Finder finder(&series, a + 1, false);
    uint32_t pos = series.data1;
    uint32_t length = uint32_t(series::length_from_head(&series));
    if (pos > length) pos = length;
    Cell* piece = stack::push_slot();
    for (uint32_t n = 1;; n++) {
        int64_t k = finder.next(&series, pos);
        if (k < 0) break;
        piece->header = TYPE_UNSET;
        series::copy_range(&series, pos, uint32_t(k) - pos, piece);
        clear_new_line_flag(piece);  // the series' own mark, which copy_range keeps
        blk::append(out, piece);
        pos = uint32_t(k) + width;
        if ((n & 0xFFF) == 0 && !compiled::poll()) return true;
    }
    piece->header = TYPE_UNSET;
    series::copy_range(&series, pos, length > pos ? length - pos : 0, piece);
    clear_new_line_flag(piece);
    blk::append(out, piece);
    stack::store_result_only(out);
    return true;
}

// cause-error with arguments that reducing runs nothing for (values, words
// holding values), naming an entry the catalog has: the error! the Vyx body
// makes (make error! finds the same entry, its near the code that called),
// with the values as its arguments, raised as do raises it. Anything else
// (code among the arguments, an entry the catalog lacks, and the errors
// those raise) takes the Vyx body.
//
// The raise is meant to reach try's trap by a jump: this body is on the
// path a jump takes (evaluator/jump_path.txt), so nothing in it may need
// unwinding, and it gives back the opaque count its call (compiled::run)
// took before it raises. What run's catch would undo on the way out (the
// library flag of the frames) is state every trap restores. A trap reached
// so makes the value only if it wants it (attempt never does).
namespace {
Cell do_word = NONE_CELL;
}  // namespace

VYX_COMPILED_BODY(cause_error_body, "cause-error", "library/lang/helpers.vyx",
                  "err-type [word!] err-id [word!] args [block! string!]") {
    Cell* a = stack::arguments;
    err::Id id;
    if (!error::entry_named(a + 0, a + 1, &id)) return false;
    Cell values[3] = {NONE_CELL, NONE_CELL, NONE_CELL};
    if (type_of(a + 2) == TYPE_STRING) {
        values[0] = a[2];
    } else {
        Cell block = a[2];
        uint32_t n = blk::size(block.data2);
        for (uint32_t k = block.data1, i = 0; k < n; k++, i++) {
            const Cell* v = compiled::value_as_is(node_buffer(block.data2)->code_cells() + k);
            if (!v) return false;
            if (i < 3) values[i] = *v;
        }
    }
    for (Cell& v : values) clear_new_line_flag(&v);
    // Held on the stack while the frame of do goes on.
    Cell* held = stack::push_slot();
    for (int i = 0; i < 3; i++) stack::push(&values[i]);
    held[0] = call::current_block();
    // A word made once (a guarded static would give this frame a landing pad).
    if (type_of(&do_word) != TYPE_WORD) [[unlikely]] do_word = word::load("do");
    opaque_frames--;
    compiled::enter_native_frame(do_word);
    error::raise_made_now(id, held + 1, held);
}

}  // namespace vyx::helpers_bodies
