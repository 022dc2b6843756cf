// What the view's compiled bodies (faces.cpp, vid.cpp) share: the fields
// they read by name, the contexts their Vyx bodies' words are bound to, and
// small tests on cells.
#pragma once
#include <cstdint>

#include "datatypes/actions.h"
#include "datatypes/context.h"
#include "datatypes/pair.h"
#include "datatypes/point2d.h"
#include "datatypes/simple.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/compiled.h"

namespace vyx::view_compiled {

// Fields by name and the homes of a body's words, kept between calls.
using Field = compiled::Field;
using Home = compiled::NamedHome;

inline bool truth(const Cell* c) { return c && logic::truth(c); }
inline bool is_word_named(const Cell* c, int32_t canonical) {
    return c && type_of(c) == TYPE_WORD && symbol::resolve(word::symbol_of(c)) == canonical;
}
inline int32_t canonical(const char* name) { return symbol::resolve(symbol::make(name)); }

// `a = b` for sizes and offsets (pairs, points, none): false when either is
// something else, whose equality is the Vyx body's to find.
inline bool sizes_equal(const Cell* a, const Cell* b, bool& equal) {
    auto plain = [](int t) { return t == TYPE_PAIR || t == TYPE_POINT2D || t == TYPE_NONE; };
    int ta = type_of(a), tb = type_of(b);
    if (!plain(ta) || !plain(tb)) return false;
    if (ta == TYPE_NONE || tb == TYPE_NONE)
        equal = ta == tb;
    else if (ta == TYPE_POINT2D)
        equal = point2d::compare(const_cast<Cell*>(a), const_cast<Cell*>(b), COMP_EQUAL) == 0;
    else if (tb == TYPE_POINT2D)
        equal = point2d::compare(const_cast<Cell*>(b), const_cast<Cell*>(a), COMP_EQUAL) == 0;
    else
        equal = pair::x(a) == pair::x(b) && pair::y(a) == pair::y(b);
    return true;
}

}  // namespace vyx::view_compiled
