// The compiled body of face!'s on-change* (view/faces.vyx) for the change a
// shown face meets most: its text set to a string (or none) while it has no
// options and nothing is debugged. It does what face-changed's short road
// does for it: the text's ownership, the data a field or text face takes from
// its text (lexed once), the reactions, the change bit in the face's state
// and the push of a face kept in sync. Every other change, and a face not
// shown yet, is face-changed's (the Vyx body).
#include <cstdint>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/ownership.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/compiled.h"
#include "evaluator/protect.h"
#include "evaluator/scan.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::view_faces {

namespace {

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
        if (c != ctx || at < 0 || context::key_symbol(c, uint32_t(at)) != symbol) {
            ctx = c;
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

// text-data for a text with no sync option and no pre-load hook: the text's
// values when its first is a scalar (the one value, or the block of them
// all), else none. The value is pushed.
Cell* text_data(const Cell* text, Cell scalars) {
    Cell* out = stack::push_slot();
    *out = NONE_CELL;
    if (type_of(text) != TYPE_STRING || series::rs_length(text) == 0) return out;
    Cell loaded = NONE_CELL;
    Cell* slot = stack::push_slot();
    *slot = NONE_CELL;
    protect::Guard guard;
    uint32_t consumed = 0;
    bool read = guard.run([&] {
        lexer::scan_string_value(slot, text, -1, false, true, true, false, &consumed, nullptr, nullptr);
    });
    if (read && type_of(slot) == TYPE_BLOCK && blk::length(slot) > 0) {
        const Cell* first = node_buffer(slot->data2)->read_cells() + slot->data1;
        if (typeset::has(&scalars, type_of(first))) loaded = blk::length(slot) == 1 ? *first : *slot;
    }
    *out = loaded;
    stack::top = out + 1;
    return out;
}

}  // namespace

VYX_COMPILED_BODY(face_on_change_body, "face!/on-change*", "view/faces.vyx", "word old new") {
    static Home changed_home("face-changed"), system_home("system"), show_home("show"), scalar_home("scalar!");
    static Field face_changed("face-changed"), text_data_fn("text-data"), system("system"), show("show"),
        scalar("scalar!");
    static Field view("view"), debug("debug?"), auto_sync("auto-sync?"), lexer("lexer"), pre_load("pre-load");
    static Field reactivity("reactivity"), relations("relations"), platform("platform"), update_view("update-view");
    static Field state_f("state"), options("options"), type("type"), data("data"), pane("pane");
    static const int32_t text_word = canonical("text"), field_word = canonical("field"),
                         window_word = canonical("window");
    Cell* a = stack::arguments;
    // The word is bound to the face whose text changes.
    if (!is_word_named(a, text_word)) return false;
    int to = type_of(a + 1), tn = type_of(a + 2);
    if ((to != TYPE_STRING && to != TYPE_NONE) || (tn != TYPE_STRING && tn != TYPE_NONE)) return false;
    Node fctx = word::ctx_of(a);
    if (!context::is_object_context(fctx)) return false;
    Cell face = *context::owner_of(fctx);
    if (type_of(&face) != TYPE_OBJECT || face.data1 != fctx) return false;

    // The library's face-changed and text-data, and what their bodies name:
    // the system object, show and scalar!.
    Node fc_ctx = changed_home.of(fn);
    const Cell* fc = fc_ctx ? face_changed.in(fc_ctx) : nullptr;
    const Cell* td = fc_ctx ? text_data_fn.in(fc_ctx) : nullptr;
    if (!fc || !td || type_of(fc) != TYPE_FUNCTION || type_of(td) != TYPE_FUNCTION) return false;
    Cell changer = *fc, text_data_cell = *td;
    Node sys_ctx = system_home.of(&changer), show_ctx = show_home.of(&changer);
    Node scalar_ctx = scalar_home.of(&text_data_cell);
    if (!sys_ctx || !show_ctx || !scalar_ctx) return false;
    const Cell* sys = system.in(sys_ctx);
    const Cell* scalars = scalar.in(scalar_ctx);
    if (!sys || !scalars || type_of(scalars) != TYPE_TYPESET) return false;
    const Cell* v = view.of(sys);
    const Cell* lx = lexer.of(sys);
    const Cell* rx = reactivity.of(sys);
    const Cell* dbg = debug.of(v);
    const Cell* pl = pre_load.of(lx);
    const Cell* rels = relations.of(rx);
    // Nothing debugged, and no relation to check (reactions take the Vyx
    // road).
    if (!dbg || !pl || !rels || truth(dbg) || type_of(rels) != TYPE_BLOCK || !series::is_rs_tail(rels)) return false;

    // The face: shown (a state block whose second value is the change
    // bits), no options.
    const Cell* st = state_f.in(fctx);
    const Cell* opts = options.in(fctx);
    const Cell* ty = type.in(fctx);
    if (!st || !opts || !ty || !data.in(fctx) || type_of(opts) != TYPE_NONE || type_of(st) != TYPE_BLOCK) return false;
    Cell state = *st;
    if (blk::length(&state) < 2 || (series::buffer_of(&state)->flags & series_flag::OWNED)) return false;
    const Cell* sc = node_buffer(state.data2)->read_cells() + state.data1;
    uint32_t index = a->data3;  // index? word, less one
    if (type_of(sc + 1) != TYPE_INTEGER || index > 30) return false;
    bool takes_data = is_word_named(ty, field_word) || is_word_named(ty, text_word);
    if (takes_data && type_of(pl) != TYPE_NONE) return false;
    // The push of a face kept in sync: update-view for a face with no pane
    // and nothing queued (state/3), show for any other.
    const Cell* push = nullptr;
    Field* push_field = nullptr;
    if (truth(sc) && truth(auto_sync.of(v))) {
        const Cell* pn = pane.in(fctx);
        bool plain = !(blk::length(&state) > 2 && truth(sc + 2)) && !(pn && type_of(pn) == TYPE_BLOCK) &&
                     !is_word_named(ty, window_word);
        push_field = plain ? &update_view : &show;
        push = plain ? update_view.of(platform.of(v)) : show.in(show_ctx);
        if (!push) return false;
    }
    Cell callee = push ? *push : NONE_CELL;
    Cell scalar_set = *scalars;  // what follows allocates

    // What the change does, in face-changed's order.
    if (to == TYPE_STRING) ownership::unbind(a + 1);
    if (tn == TYPE_STRING) {
        ownership::unbind(a + 2);
        ownership::bind_deep(a + 2, &face, a);
    }
    if (takes_data) {
        Cell* value = text_data(a + 2, scalar_set);
        Cell data_word{TYPE_WORD, fctx, uint32_t(data.symbol), uint32_t(data.at)};
        context::set_in(&data_word, value, fctx, false);
        stack::top = value;
    }
    Cell* cells = node_buffer(state.data2)->cells_for_write(state.data1, 2);
    cells[1].data2 |= 1u << index;
    if (push) {
        Cell* base = stack::push(&callee);
        Cell name{TYPE_WORD, push_field->ctx, uint32_t(push_field->symbol), uint32_t(push_field->at)};
        call::call_function(base, &face, 1, &name);
        if (stack::thrown) return true;
        stack::top = base;
    }
    stack::store_result_only(&UNSET_CELL);
    return true;
}

}  // namespace vyx::view_faces
