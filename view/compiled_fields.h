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

// A field of an object context by name: its position is kept for the
// context it was found in.
struct Field {
    const char* name;
    int32_t symbol = 0;
    Node ctx = 0;
    int32_t at = -1;

    explicit Field(const char* n) : name(n) {}
    const Cell* in(Node c) {
        if (!symbol) symbol = symbol::make(name);
        // A context made where a collected one was has its own words: the
        // position is trusted only while it still holds the name.
        // Faces made from one prototype hold its words at the same places:
        // the position found in the last context is tried in the next.
        if (c != ctx || at < 0) {
            ctx = c;
            if (at < 0 || context::key_symbol(c, uint32_t(at)) != symbol) at = context::find_word(c, symbol, true);
        } else if (context::key_symbol(c, uint32_t(at)) != symbol) {
            at = context::find_word(c, symbol, true);
        }
        return at < 0 ? nullptr : context::value_at(c, at);
    }
    // The field of an object value, null for a value that is no object.
    const Cell* of(const Cell* obj) { return obj && type_of(obj) == TYPE_OBJECT ? in(obj->data1) : nullptr; }
};

// The context a word of a function's body is bound to, kept for the
// function's record.
struct Home {
    const char* name;
    Node record = 0;
    Node ctx = 0;

    explicit Home(const char* n) : name(n) {}
    Node of(const Cell* fn) {
        if (fn->data3 != record) {
            record = fn->data3;
            ctx = compiled::home_of(fn, symbol::make(name));
        }
        return ctx;
    }
};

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
