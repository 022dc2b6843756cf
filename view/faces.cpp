// The compiled body of face!'s on-change* (view/faces.vyx) for the changes a
// face meets most. A shown face's text set to a string (or none) while it has
// no options and nothing is debugged: what face-changed's short road does for
// it (the text's ownership, the data a field or text face takes from its text,
// lexed once, the change bit in the face's state and the push of a face kept
// in sync). A face not shown yet, as a layout makes it: the same for its text,
// and for its other facets the ownership of a new string or block. While a
// relation stands, and for every other change, face-changed runs (the Vyx
// body).
#include <cstdint>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/pair.h"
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
#include "view/compiled_fields.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::view_faces {

using namespace view_compiled;

namespace {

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

// The types a facet of a face not shown yet may change from and to on the
// compiled road: values the face does not own, and the strings and blocks
// it takes (objects and other series go to the Vyx body).
inline bool quiet_type(int t) {
    switch (t) {
    case TYPE_NONE: case TYPE_LOGIC: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PAIR: case TYPE_POINT2D:
    case TYPE_TUPLE: case TYPE_WORD: case TYPE_LIT_WORD: case TYPE_PERCENT: case TYPE_TIME: case TYPE_CHAR:
    case TYPE_STRING: case TYPE_BLOCK:
        return true;
    default:
        return false;
    }
}
inline bool owned_series(int t) { return t == TYPE_STRING || t == TYPE_BLOCK; }

}  // namespace

VYX_COMPILED_BODY(face_on_change_body, "face!/on-change*", "view/faces.vyx", "word old new") {
    static Home changed_home("face-changed"), system_home("system"), show_home("show"), scalar_home("scalar!");
    static Field face_changed("face-changed"), text_data_fn("text-data"), system("system"), show("show"),
        scalar("scalar!");
    static Field view("view"), debug("debug?"), auto_sync("auto-sync?"), lexer("lexer"), pre_load("pre-load");
    static Field reactivity("reactivity"), relations("relations"), platform("platform"), update_view("update-view");
    static Field state_f("state"), options("options"), type("type"), data("data"), pane("pane");
    static const int32_t text_word = canonical("text"), field_word = canonical("field"),
                         window_word = canonical("window"), rich_text_word = canonical("rich-text");
    // The facets a face not shown yet follows up on the Vyx road, and those
    // whose values it does not own.
    static const int32_t followed[] = {canonical("pane"), canonical("state"), canonical("extra"),
                                       canonical("data"), canonical("selected"), canonical("font"),
                                       canonical("para"), canonical("image")};
    static const int32_t unowned[] = {canonical("edge"), canonical("actors"), canonical("parent")};
    static const int32_t size_word = canonical("size"), offset_word = canonical("offset"),
                         color_word = canonical("color");
    Cell* a = stack::arguments;
    // The word is bound to the face that changes.
    if (type_of(a) != TYPE_WORD) return false;
    int32_t facet = symbol::resolve(word::symbol_of(a));
    bool is_text = facet == text_word;
    int to = type_of(a + 1), tn = type_of(a + 2);
    if (is_text && ((to != TYPE_STRING && to != TYPE_NONE) || (tn != TYPE_STRING && tn != TYPE_NONE))) return false;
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

    const Cell* st = state_f.in(fctx);
    const Cell* opts = options.in(fctx);
    const Cell* ty = type.in(fctx);
    if (!st || !opts || !ty || !data.in(fctx)) return false;
    // A rich-text face not shown yet is pushed to the backend at every
    // change: the Vyx road's.
    bool shown = type_of(st) != TYPE_NONE;
    if (!shown && is_word_named(ty, rich_text_word)) return false;

    if (!shown && !is_text) {
        // A facet of a face not shown yet, as a layout sets them: the
        // ownership of the new value, nothing else to follow up.
        for (int32_t w : followed)
            if (facet == w) return false;
        if (to == TYPE_IMAGE) return false;
        bool owns = true;
        for (int32_t w : unowned)
            if (facet == w) owns = false;
        if (owns && (!quiet_type(to) || !quiet_type(tn))) return false;
        if (facet == size_word || facet == offset_word) {
            // An equal size or offset changes nothing; the equality of
            // pairs, points and none only (other values' is the Vyx road's).
            bool equal;
            if (!sizes_equal(a + 1, a + 2, equal)) return false;
            if (equal) {
                stack::store_result_only(&UNSET_CELL);
                return true;
            }
        }
        bool same_pane = to == TYPE_BLOCK && tn == TYPE_BLOCK && a[1].data2 == a[2].data2;
        if (owns && !same_pane) {
            if (owned_series(to)) ownership::unbind(a + 1);
            if (owned_series(tn)) {
                ownership::unbind(a + 2);
                ownership::bind_deep(a + 2, &face, a);
            }
        }
        stack::store_result_only(&UNSET_CELL);
        return true;
    }
    // A shown face's colour, offset or size: no series or object on either
    // side, and an equal offset or size changes nothing.
    if (!is_text) {
        if (facet != color_word && facet != offset_word && facet != size_word) return false;
        if (is_series_type(to) || to == TYPE_OBJECT || is_series_type(tn) || tn == TYPE_OBJECT) return false;
        if (facet != color_word) {
            bool equal;
            if (!sizes_equal(a + 1, a + 2, equal)) return false;
            if (equal) {
                stack::store_result_only(&UNSET_CELL);
                return true;
            }
        }
    }

    // A text, colour, offset or size set: the face has no options; a shown
    // one has a state block whose second value is the change bits.
    if (type_of(opts) != TYPE_NONE) return false;
    Cell state = *st;
    uint32_t index = a->data3;  // index? word, less one
    if (shown) {
        if (type_of(st) != TYPE_BLOCK) return false;
        if (blk::length(&state) < 2 || (series::buffer_of(&state)->flags & series_flag::OWNED)) return false;
        const Cell* sc = node_buffer(state.data2)->read_cells() + state.data1;
        if (type_of(sc + 1) != TYPE_INTEGER || index > 30) return false;
    }
    bool takes_data = is_text && (is_word_named(ty, field_word) || is_word_named(ty, text_word));
    if (takes_data && type_of(pl) != TYPE_NONE) return false;
    // The push of a face kept in sync: update-view for a face with no pane
    // and nothing queued (state/3), show for any other.
    const Cell* push = nullptr;
    Field* push_field = nullptr;
    if (shown) {
        const Cell* sc = node_buffer(state.data2)->read_cells() + state.data1;
        if (truth(sc) && truth(auto_sync.of(v))) {
            const Cell* pn = pane.in(fctx);
            bool plain = !(blk::length(&state) > 2 && truth(sc + 2)) && !(pn && type_of(pn) == TYPE_BLOCK) &&
                         !is_word_named(ty, window_word);
            push_field = plain ? &update_view : &show;
            push = plain ? update_view.of(platform.of(v)) : show.in(show_ctx);
            if (!push) return false;
        }
    }
    Cell callee = push ? *push : NONE_CELL;
    Cell scalar_set = *scalars;  // what follows allocates

    // What the change does, in face-changed's order.
    if (is_text && to == TYPE_STRING) ownership::unbind(a + 1);
    if (is_text && tn == TYPE_STRING) {
        ownership::unbind(a + 2);
        ownership::bind_deep(a + 2, &face, a);
    }
    if (takes_data) {
        Cell* value = text_data(a + 2, scalar_set);
        Cell data_word{TYPE_WORD, fctx, uint32_t(data.symbol()), uint32_t(data.index)};
        context::set_in(&data_word, value, fctx, false);
        stack::top = value;
    }
    if (!shown) {
        stack::store_result_only(&UNSET_CELL);
        return true;
    }
    Cell* cells = node_buffer(state.data2)->cells_for_write(state.data1, 2);
    cells[1].data2 |= 1u << index;
    if (push) {
        Cell* base = stack::push(&callee);
        Cell name{TYPE_WORD, push_field->ctx, uint32_t(push_field->symbol()), uint32_t(push_field->index)};
        call::call_function(base, &face, 1, &name);
        if (stack::thrown) return true;
        stack::top = base;
    }
    stack::store_result_only(&UNSET_CELL);
    return true;
}

}  // namespace vyx::view_faces

namespace vyx::view_faces {

// face!'s on-deep-change* for a face not shown yet while nothing is
// debugged (a layout appending faces to a pane): face-deep-changed does
// nothing for it. A shown face, a debugged run, or a face-deep-changed that
// is no function runs the Vyx body.
VYX_COMPILED_BODY(face_on_deep_change_body, "face!/on-deep-change*", "view/faces.vyx",
                  "owner word target action new [any-type!] index part") {
    static Home changed_home("face-deep-changed"), system_home("system");
    static Field deep_changed("face-deep-changed"), system("system"), view("view"), debug("debug?"),
        state_f("state");
    Cell* a = stack::arguments;
    if (type_of(a) != TYPE_OBJECT) return false;
    Node home = changed_home.of(fn);
    const Cell* changer = home ? deep_changed.in(home) : nullptr;
    if (!changer || type_of(changer) != TYPE_FUNCTION) return false;
    Cell changer_fn = *changer;
    Node sys_ctx = system_home.of(&changer_fn);
    if (!sys_ctx) return false;
    const Cell* st = state_f.in(a->data1);
    const Cell* dbg = debug.of(view.of(system.in(sys_ctx)));
    if (!st || !dbg || type_of(st) != TYPE_NONE) return false;
    if (type_of(dbg) != TYPE_NONE && !(type_of(dbg) == TYPE_LOGIC && !truth(dbg))) return false;
    stack::store_result_only(&NONE_CELL);
    return true;
}

}  // namespace vyx::view_faces
