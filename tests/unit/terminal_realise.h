// Widgets for a face tree made in Vyx, as the native view operations make
// them (geometry, state bits, the face's state block, windows, extents and
// the first focus): for the terminal backend's tests and benchmarks.
#pragma once
#include "datatypes/pair.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "terminal/text.h"
#include "terminal/widgets.h"

namespace vyx::test {

// Widgets for the face and its pane, as the native view operations make
// them; a window face is made a window.
inline vyx::gui::Widget* realise(const vyx::Cell& face_value, vyx::gui::Widget* parent) {
    using namespace vyx;
    using namespace vyx::gui;
    collector::Rooted<1> face;
    face[0] = face_value;
    Widget* w = make_widget(parent);
    if (Cell* type = facet(&face[0], words.type); type && is_any_word(type_of(type)))
        w->type = symbol::resolve(word::symbol_of(type));
    Cell* offset = facet(&face[0], words.offset);
    if (offset && type_of(offset) == TYPE_PAIR) {
        w->left = float(pair::x(offset));
        w->top = float(pair::y(offset));
    }
    Cell* size = facet(&face[0], words.size);
    if (size && type_of(size) == TYPE_PAIR) {
        w->right = w->left + float(pair::x(size));
        w->bottom = w->top + float(pair::y(size));
        w->flags |= wflag::PAIR_SIZE;
    }
    Cell* visible = facet(&face[0], words.visible);
    if (!visible || type_of(visible) != TYPE_LOGIC || !visible->data1) w->flags |= wflag::HIDDEN;
    uint32_t flags = get_flags(facet(&face[0], words.flags));
    if (flags & face_flag::ALL_OVER) w->flags |= wflag::ALL_OVER;
    if (flags & face_flag::PASSWORD) w->flags |= wflag::PASSWORD;
    if (flags & face_flag::FOCUSABLE) w->flags |= wflag::FOCUSABLE;
    if (flags & face_flag::FULLSCREEN) w->flags |= wflag::FULLSCREEN;
    link_face(w, &face[0]);
    if (is_window(w)) make_window(w);
    register_extent(w);
    initial_focus(w);
    Cell* pane = facet(&face[0], words.pane);
    uint32_t n = pane && type_of(pane) == TYPE_BLOCK ? blk::length(pane) : 0;
    for (uint32_t i = 0; i < n; i++) {
        pane = facet(&face[0], words.pane);
        Cell child = *(blk::head(pane) + i);
        if (type_of(&child) == TYPE_OBJECT) realise(child, w);
    }
    return w;
}

}  // namespace vyx::test
