#include "datatypes/arg_errors.h"

#include "datatypes/context.h"
#include "datatypes/runtime_words.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "runtime/cells.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace vyx {

namespace helpers {

namespace {

// The spec word of argument n of a function-like value (none when it has
// no such argument).
void spec_argument_word(const Cell* fn, int n, Cell* word) {
    *word = Cell{TYPE_NONE, 0, 0, 0};
    int t = type_of(fn);
    if (t < TYPE_NATIVE || (t > TYPE_FUNCTION && t != TYPE_ROUTINE)) return;
    Node spec = fn->data2;
    uint32_t size = blk::size(spec);
    for (uint32_t i = 0; i < size; i++) {
        const Cell* c = blk::at(spec, i);
        int ct = type_of(c);
        if (ct == TYPE_WORD || ct == TYPE_LIT_WORD || ct == TYPE_GET_WORD) {
            if (n-- == 0) {
                *word = *c;
                word->header = TYPE_WORD;
                return;
            }
        }
    }
}

bool is_callable(const Cell* c) {
    int t = type_of(c);
    return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

// The running call's name, and the spec word of its argument n.
void argument_names(int n, Cell* name, Cell* word) {
    *word = Cell{TYPE_NONE, 0, 0, 0};
    const stack::Frame* f = stack::calling_frame();
    if (!f) {
        *name = words::frame_not_found;
        return;
    }
    Node ctx = f->word_context ? f->word_context : context::global;
    *name = word::make_cell(TYPE_WORD, ctx, f->symbol, -1);
    const Cell* fn = f->symbol == stack::sym_anon ? nullptr : context::get_value_ptr(int32_t(f->symbol), ctx);
    if (!fn || !is_callable(fn)) {
        // A call its name does not lead to (<anon>, <applied>): the value
        // it runs was pushed just below its arguments.
        const Cell* base = stack::arguments_of(f);
        fn = base > stack::bottom && is_callable(base - 1) ? base - 1 : nullptr;
    }
    if (fn) spec_argument_word(fn, n, word);
}

[[noreturn]] void expect_arg(int n, int type) {
    Cell name, word;
    argument_names(n, &name, &word);
    Cell dt{TYPE_DATATYPE, uint32_t(type), 0, 0};
    raise_error(err::script_expect_arg, &name, &dt, &word);
}

}  // namespace

void raise_expect_arg(int n, int type) { expect_arg(n, type); }

const Cell* typecheck_argument(int n, const Cell* ts, const Cell* value) {
    if (!typeset::has(ts, type_of(value))) expect_arg(n, type_of(value));
    return value;
}

void raise_bad_make_arg(int type, const Cell* value) {
    Cell dt{TYPE_DATATYPE, uint32_t(type), 0, 0};
    raise_error(err::script_bad_make_arg, &dt, value);
}

}  // namespace helpers
}  // namespace vyx
