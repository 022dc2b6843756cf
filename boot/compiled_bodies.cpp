// The boot's step that hands the library functions their compiled bodies
// (evaluator/compiled.h), after every module is defined.
#include "boot/compiled_bodies.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "boot/boot_routines.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/symbol.h"
#include "evaluator/compiled.h"
#include "runtime/console_output.h"

namespace vyx::compiled_bodies {

namespace {

// The value cell a compiled body's name gives: a global word's, an
// object's field through a path (url-parser/parse-url), or a function of a
// module's private context, named by a function that calls it and the word
// it calls it by (layout>select-field); null when there is
// none.
Cell* named_slot(std::string_view name) {
    size_t mark = name.find('>');
    if (mark != std::string_view::npos) {
        Cell* caller = named_slot(name.substr(0, mark));
        if (!caller || type_of(caller) != TYPE_FUNCTION) return nullptr;
        int32_t symbol = symbol::make(name.substr(mark + 1));
        Node home = compiled::home_of(caller, symbol);
        int32_t index = home ? context::find_word(home, symbol, true) : -1;
        return index >= 0 ? context::value_at(home, uint32_t(index)) : nullptr;
    }
    Node ctx = context::global;
    for (;;) {
        size_t slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        int32_t index = context::find_word(ctx, symbol::make(part), true);
        Cell* slot = index >= 0 ? context::value_at(ctx, uint32_t(index)) : nullptr;
        if (!slot || slash == std::string_view::npos) return slot;
        if (type_of(slot) != TYPE_OBJECT) return nullptr;
        ctx = slot->data1;
        name = name.substr(slash + 1);
    }
}

}  // namespace

void give() {
    for (const compiled::Entry* e = compiled::begin(); e != compiled::end(); e++) {
        Cell* slot = named_slot(e->name);
        std::string fault;
        if (!slot || type_of(slot) != TYPE_FUNCTION) {
            fault = std::string("no library function ") + e->name + " for its compiled body";
        } else {
            Cell spec{TYPE_BLOCK, 0, slot->data2, 0};
            fault = boot_routines::spec_difference(std::string("the function ") + e->name + " (" + e->module + ")",
                                                   e->spec, &spec, true);
        }
        if (!fault.empty()) {
            flush_output();
            std::fprintf(stderr, "*** Boot error: %s\n", fault.c_str());
            std::fflush(stderr);
            std::exit(254);
        }
        compiled::give(slot, e);
        // A value defined as the same function under another word (an alias)
        // shares the record and gets the flag too.
        Node global = context::global;
        for (uint32_t i = 0, n = context::word_count(global); i < n; i++) {
            Cell* v = context::value_at(global, int32_t(i));
            if (v && type_of(v) == TYPE_FUNCTION && v->data3 == slot->data3) v->header |= function::FLAG_COMPILED;
        }
    }
}

}  // namespace vyx::compiled_bodies
