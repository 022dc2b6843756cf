// Inline parts of widgets.h.
#pragma once
#include "datatypes/series.h"
#include "runtime/cells.h"

namespace vyx::gui {

// `fn` may allocate (a draw block, an actor), and a collection moves the
// face's fields and the pane's cells: the pane is held by its node and each
// child read afresh.
template <class Fn> void for_each_child(const Widget* w, Fn fn) {
    const Cell* field = facet(&w->face, words.pane);
    if (!field || type_of(field) != TYPE_BLOCK) return;
    const Cell pane = *field;
    for (uint32_t i = pane.data1; i < blk::size(pane.data2); i++) {
        const Cell* child = blk::at(pane.data2, i);
        if (type_of(child) != TYPE_OBJECT) continue;
        if (Widget* c = face_handle(child)) fn(c);
    }
}

}  // namespace vyx::gui
