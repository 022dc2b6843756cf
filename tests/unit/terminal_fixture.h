// Widget trees over faces made in Vyx, for the terminal backend's tests: the
// faces come from source text through the real lexer, the widgets are made
// the way the native view operations make them, and frames are captured.
#pragma once
#include <string>

#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/symbol.h"
#include "interp_fixture.h"
#include "terminal/modes.h"
#include "terminal/render.h"
#include "terminal/text.h"
#include "terminal/widgets.h"

namespace vyx::test {

// The facets the renderer reads, with the defaults of a face.
inline constexpr std::string_view FACE_PROTO =
    "face: make object! [type: 'base offset: 0x0 size: 0x0 text: none image: none color: none "
    "data: none enabled?: true visible?: true flags: none options: none parent: none pane: none "
    "state: none para: none font: none draw: none] ";

inline std::string captured;
inline void capture(const char* bytes, size_t n) { captured.append(bytes, n); }

}  // namespace vyx::test

struct TerminalTest : InterpTest {
    void SetUp() override {
        InterpTest::SetUp();
        vyx::gui::init_windows();
        vyx::gui::terminal.set_up = true;
        vyx::gui::terminal.columns = 80;
        vyx::gui::terminal.rows = 24;
        vyx::gui::output_sink = vyx::test::capture;
        vyx::test::captured.clear();
        eval(vyx::test::FACE_PROTO);
    }
    void TearDown() override {
        vyx::gui::output_sink = nullptr;
        vyx::gui::shutdown_backend();
        InterpTest::TearDown();
    }

    // Widgets for the face and its pane, as the native view operations make
    // them; a window face is made a window.
    static vyx::gui::Widget* realise(const vyx::Cell& face_value, vyx::gui::Widget* parent) {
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

    // Evaluates the source (its last value a window face), realises it and
    // makes it the active window.
    vyx::gui::Widget* window(std::string_view source) {
        // Held by the window list once realised.
        vyx::gui::Widget* w = realise(eval(source), nullptr);
        vyx::gui::activate_window(vyx::gui::window_of(w));
        return w;
    }

    // The bytes of the next frame of the active window.
    static std::string frame() {
        vyx::test::captured.clear();
        vyx::gui::backend.dirty = true;
        vyx::gui::flush_screen();
        return vyx::test::captured;
    }

    static vyx::gui::Widget* widget_of(std::string_view word_name, InterpTest& t) {
        vyx::Cell face = t.eval(word_name);
        return vyx::gui::face_handle(&face);
    }
};
