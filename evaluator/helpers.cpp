/*
 * Provides small helpers for natives: converting a float argument to a 32-bit integer, folding a
 * degree angle before converting it to radians, looking up a key in a block, building spec blocks
 * from compact text, and turning a caught error into an error! value. select_in_block reads its
 * key and block from stack::arguments, then either pushes its answer or stores it as the last
 * argument. spec_from_text roots its target and hands the text to SpecReader, which reads nested
 * brackets by recursion.
 */
#include "evaluator/helpers.h"

#include <cmath>
#include <string>

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "runtime/stack.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/raise.h"

namespace vyx {

namespace helpers {

// A non-float value is not range-checked; only its data2 is narrowed. A NaN fails both comparisons
// and so raises. For example, -2.7 answers -2, and 2147483648.0 raises.
int32_t check_float_to_integer(const Cell* value) {
    if (type_of(value) != TYPE_FLOAT) return int32_t(value->data2);
    double d = cell_float(value);
    if (!(d <= 2147483647.0 && d >= -2147483648.0)) raise_error(err::script_out_of_range, value);
    return int32_t(std::trunc(d));
}

// fmod keeps the sign of the angle, and the result is then folded into -180..180. Outside -90..90,
// mode 0 shifts by 180 and mode 2 reflects, while any other mode keeps the angle. For example, 250
// folds to -110; mode 0 then gives 70 and mode 2 gives -70.
double degrees_to_radians(double angle, int mode) {
    double a = std::fmod(angle, 360.0);
    if (a > 180.0 || a < -180.0) a = a >= 0 ? a - 360.0 : a + 360.0;
    if (a > 90.0 || a < -90.0) {
        if (mode == 0) a = a >= 0 ? a - 180.0 : a + 180.0;
        if (mode == 2) a = a >= 0 ? 180.0 - a : -180.0 - a;
    }
    return a * M_PI / 180.0;
}

// A block key matches nothing, so the answer stays none. A match needs the same type and a
// COMP_EQUAL comparison.
Cell* select_in_block(bool push, bool to_block) {
    Cell key = stack::arguments[0];
    Cell block = stack::arguments[1];
    Cell answer{TYPE_NONE, 0, 0, 0};
    if (type_of(&key) != TYPE_BLOCK) {
        uint32_t size = blk::size(block.data2);
        // When not pushing, only every second cell counted from the block's index is tried as a
        // key, so the block is read as pairs.
        uint32_t step = push ? 1 : 2;
        for (uint32_t i = block.data1; i < size; i += step) {
            Cell c = *blk::at(block.data2, i);
            if (type_of(&c) != type_of(&key) || !actions::compare_values(&c, &key, COMP_EQUAL)) continue;
            if (to_block) {
                // The first block after the match; none when there is none,
                // never a cell past the tail.
                for (uint32_t k = i + 1; k < blk::size(block.data2); k++) {
                    if (type_of(blk::at(block.data2, k)) == TYPE_BLOCK) {
                        answer = *blk::at(block.data2, k);
                        break;
                    }
                }
            } else {
                // A match in the last cell answers the matched cell itself.
                answer = i + 1 < size ? *blk::at(block.data2, i + 1) : c;
            }
            break;
        }
    }
    // Pushing answers the new stack slot. Otherwise the answer replaces the last argument and
    // stack::arguments is returned.
    if (push) {
        Cell* slot = stack::push_slot();
        *slot = answer;
        return slot;
    }
    stack::set_last(&answer);
    return stack::arguments;
}

// Spec text ----------------------------------------------------------------------

namespace {

// A cursor over spec text; `at` only moves forward.
struct SpecReader {
    std::string_view text;
    size_t at = 0;

    void skip_space() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t')) at++;
    }
    bool done() {
        skip_space();
        return at >= text.size();
    }
    // Stops at whitespace or either bracket, so `a]` yields `a` and leaves the `]` for read_block.
    std::string_view token() {
        size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\n' && text[at] != '\t' && text[at] != '[' &&
               text[at] != ']')
            at++;
        return text.substr(start, at - start);
    }

    // Reads values until a matching `]` or the end of the text. Nested brackets are read with
    // `types` set, and each one is appended only after it is complete.
    void read_block(Cell* block, bool types) {
        while (!done()) {
            char c = text[at];
            if (c == ']') {
                at++;
                return;
            }
            if (c == '[') {
                at++;
                // Held only here until appended: reading it allocates.
                collector::Rooted<1> inner;
                blk::make_at(&inner[0], 4);
                read_block(&inner[0], true);
                blk::append(block, &inner[0]);
                continue;
            }
            if (c == '"') {
                // An unterminated string runs to the end of the text. The cursor then lands past
                // the size, which done() treats as the end.
                size_t end = text.find('"', at + 1);
                if (end == std::string_view::npos) end = text.size();
                std::string_view s = text.substr(at + 1, end - at - 1);
                at = end + 1;
                collector::Rooted<1> str;
                string::make_at(&str[0], uint32_t(s.size()));
                string::concatenate_literal(&str[0], s, int(s.size()));
                blk::append(block, &str[0]);
                continue;
            }
            std::string_view t = token();
            Cell v;
            if (types) {
                // A typeset stays a word, shown by its name (the argument
                // checks resolve it by that name); a datatype is the value.
                std::string name(t);
                Cell named;
                int type = 0;
                // A name that is not a typeset is matched against the type_names entries,
                // accepting one whose recorded length is one less than the token's.
                if (!typeset::by_name(name.c_str(), &named))
                    for (int k = 1; k <= max_type_id && !type; k++)
                        if (type_names[k].name && size_t(type_names[k].length) + 1 == t.size() &&
                            t.compare(0, t.size(), type_names[k].name, t.size()) == 0)
                            type = k;
                if (type) {
                    v = Cell{TYPE_DATATYPE, uint32_t(type), 0, 0};
                } else if (t.size() > 1 && t.back() == ':') {
                    // return: in the spec of a callback nested in a type block
                    v = word::load(t.substr(0, t.size() - 1));
                    v.header = TYPE_SET_WORD;
                } else {
                    v = word::load(t);
                }
            } else if (t[0] == '/') {
                v = word::load(t.substr(1));
                v.header = TYPE_REFINEMENT;
            } else if (t[0] == '\'') {
                v = word::load(t.substr(1));
                v.header = TYPE_LIT_WORD;
            } else if (t[0] == ':') {
                v = word::load(t.substr(1));
                v.header = TYPE_GET_WORD;
            } else if (t.back() == ':') {
                v = word::load(t.substr(0, t.size() - 1));
                v.header = TYPE_SET_WORD;
            } else {
                v = word::load(t);
            }
            blk::append(block, &v);
        }
    }
};

}  // namespace

Cell* spec_from_text(std::string_view text, Cell* target) {
    blk::make_at(target, 8);
    // Each append may allocate, so the target stays rooted for the whole read.
    collector::Root keep(target);
    SpecReader r{text};
    r.read_block(target, false);
    return target;
}

Cell* error_at(Cell* target, const VyxError& e) {
    // The error! made at the raise; one is made here only for an error
    // raised without one (while memory or stack ran out).
    if (type_of(&e.value) == TYPE_ERROR) {
        *target = e.value;
    } else if (error::ready()) {
        // The three arguments and the result slot are rooted because error::create allocates.
        collector::Rooted<4> r;
        for (uint32_t i = 0; i < 3; i++) r[i] = e.args[i];
        error::create(e.id, &r[0], &r[1], &r[2], &r[3]);
        *target = r[3];
    } else {
        *target = Cell{TYPE_NONE, 0, 0, 0};
    }
    return target;
}

// Converts in the opposite direction to error_at.
VyxError error_of(const Cell* error) { return error::to_raised(error); }

}  // namespace helpers
}  // namespace vyx
