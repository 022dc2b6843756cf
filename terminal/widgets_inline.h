// Inline parts of widgets.h.
#pragma once
#include "datatypes/series.h"
#include "runtime/cells.h"

namespace vyx::gui {

template <class Fn> void for_each_child(const Widget* w, Fn fn) {
    Cell* pane = facet(&w->face, words.pane);
    if (!pane || type_of(pane) != TYPE_BLOCK) return;
    uint32_t n = blk::size(pane->data2);
    for (uint32_t i = pane->data1; i < n; i++) {
        const Cell* child = blk::at(pane->data2, i);
        if (type_of(child) != TYPE_OBJECT) continue;
        if (Widget* c = face_handle(child)) fn(c);
    }
}

}  // namespace vyx::gui
