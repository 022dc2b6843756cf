// The type tests of library/lang/types.vyx: one routine per datatype that
// compares the argument's type id with its own, and one per standard typeset
// that tests the argument's type against the typeset its global word holds
// when the test runs (a program that sets `number!` anew changes `number?`).
#include <cstdint>

#include "datatypes/context.h"
#include "datatypes/routine_table.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "runtime/raise.h"

namespace vyx::type_tests {

namespace {

template <int Type>
bool is_type(const Cell* value) {
    return type_of(value) == Type;
}

constexpr char exact[] = "value [any-type!] return: [logic!]";

VYX_TYPED_ROUTINE(is_type<TYPE_BITSET>, "bitset?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_BINARY>, "binary?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_BLOCK>, "block?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_CHAR>, "char?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_EMAIL>, "email?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_FILE>, "file?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_FLOAT>, "float?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_GET_PATH>, "get-path?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_GET_WORD>, "get-word?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_HASH>, "hash?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_INTEGER>, "integer?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_ISSUE>, "issue?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_LIT_PATH>, "lit-path?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_LIT_WORD>, "lit-word?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_LOGIC>, "logic?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_MAP>, "map?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_NONE>, "none?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_PAIR>, "pair?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_PAREN>, "paren?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_PATH>, "path?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_PERCENT>, "percent?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_REFINEMENT>, "refinement?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_SET_PATH>, "set-path?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_SET_WORD>, "set-word?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_STRING>, "string?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_TAG>, "tag?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_TIME>, "time?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_TYPESET>, "typeset?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_TUPLE>, "tuple?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_UNSET>, "unset?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_URL>, "url?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_WORD>, "word?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_IMAGE>, "image?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_DATE>, "date?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_MONEY>, "money?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_REF>, "ref?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_POINT2D>, "point2D?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_POINT3D>, "point3D?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_HANDLE>, "handle?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_ERROR>, "error?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_ACTION>, "action?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_NATIVE>, "native?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_DATATYPE>, "datatype?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_FUNCTION>, "function?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_OBJECT>, "object?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_OP>, "op?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_ROUTINE>, "routine?", exact);
VYX_TYPED_ROUTINE(is_type<TYPE_VECTOR>, "vector?", exact);

// The typeset words the tests read, by the tests' template argument.
enum Stem {
    ANY_LIST, ANY_BLOCK, ANY_FUNCTION, ANY_OBJECT, ANY_PATH, ANY_STRING, ANY_WORD,
    SERIES, NUMBER, IMMEDIATE, SCALAR, ALL_WORD, ANY_POINT, PLANAR, STEMS
};
constexpr const char* typeset_names[STEMS] = {
    "any-list!", "any-block!", "any-function!", "any-object!", "any-path!", "any-string!", "any-word!",
    "series!", "number!", "immediate!", "scalar!", "all-word!", "any-point!", "planar!",
};
// Each word's position in the global context, found at the first test (and
// again for a global context made anew): a context never drops a word, so
// the position stays good.
struct Position {
    Node global = 0;
    int32_t index = -1;
};
Position typeset_positions[STEMS];

// A word that no longer holds a typeset raises script/expect-val with
// typeset! and the type it holds.
template <int S>
bool in_typeset(const Cell* value) {
    Position& position = typeset_positions[S];
    if (position.global != context::global) {
        int32_t index = word::index_of(context::add_word(symbol::make(typeset_names[S]), false, true));
        position = {context::global, index};
    }
    const Cell* set = context::value_at(context::global, position.index);
    if (type_of(set) != TYPE_TYPESET) {
        Cell expected{TYPE_DATATYPE, TYPE_TYPESET, 0, 0};
        Cell got{TYPE_DATATYPE, uint32_t(type_of(set)), 0, 0};
        raise_error(err::script_expect_val, &expected, &got);
    }
    return typeset::has(set, type_of(value));
}

VYX_TYPED_ROUTINE(in_typeset<ANY_LIST>, "any-list?", exact);
VYX_TYPED_ROUTINE(in_typeset<ANY_BLOCK>, "any-block?", exact);
VYX_TYPED_ROUTINE(in_typeset<ANY_FUNCTION>, "any-function?", exact);
VYX_TYPED_ROUTINE(in_typeset<ANY_OBJECT>, "any-object?", exact);
VYX_TYPED_ROUTINE(in_typeset<ANY_PATH>, "any-path?", exact);
VYX_TYPED_ROUTINE(in_typeset<ANY_STRING>, "any-string?", exact);
VYX_TYPED_ROUTINE(in_typeset<ANY_WORD>, "any-word?", exact);
VYX_TYPED_ROUTINE(in_typeset<SERIES>, "series?", exact);
VYX_TYPED_ROUTINE(in_typeset<NUMBER>, "number?", exact);
VYX_TYPED_ROUTINE(in_typeset<IMMEDIATE>, "immediate?", exact);
VYX_TYPED_ROUTINE(in_typeset<SCALAR>, "scalar?", exact);
VYX_TYPED_ROUTINE(in_typeset<ALL_WORD>, "all-word?", exact);
VYX_TYPED_ROUTINE(in_typeset<ANY_POINT>, "any-point?", exact);
VYX_TYPED_ROUTINE(in_typeset<PLANAR>, "planar?", exact);

}  // namespace

}  // namespace vyx::type_tests
