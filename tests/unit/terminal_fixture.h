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
#include "runtime/unicode.h"
#include "terminal_realise.h"
#include "terminal/input_modes.h"
#include "terminal/modes.h"
#include "terminal/render.h"
#include "terminal/text.h"
#include "terminal/widgets.h"

namespace vyx::test {

// The facets the renderer reads, with the defaults of a face.
inline constexpr std::string_view FACE_PROTO =
    "face: make object! [type: 'base offset: 0x0 size: 0x0 text: none image: none color: none "
    "data: none enabled?: true visible?: true flags: none options: none parent: none pane: none "
    "state: none para: none font: none draw: none actors: none] ";

inline std::string captured;
inline void capture(const char* bytes, size_t n) { captured.append(bytes, n); }

// Row y of the screen buffer from column x, n cells, as UTF-8 (blanks for
// empty cells).
inline std::string screen_row(int32_t x, int32_t y, int32_t n) {
    std::string out;
    for (int32_t i = x; i < x + n; i++) {
        uint32_t cp = vyx::gui::screen_cell(i, y)->code;
        vyx::unicode::append_utf8(out, cp ? cp : ' ');
    }
    return out;
}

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
        // The resize hook reaches this runtime, which ends here.
        vyx::gui::screen_resized = nullptr;
        InterpTest::TearDown();
    }

    static vyx::gui::Widget* realise(const vyx::Cell& face, vyx::gui::Widget* parent) {
        return vyx::test::realise(face, parent);
    }

    // Evaluates the source (its last value a window face), realises it and
    // makes it the active window.
    vyx::gui::Widget* window(std::string_view source) {
        // Held by the window list once realised.
        vyx::gui::Widget* w = realise(eval(source), nullptr);
        vyx::gui::activate_window(vyx::gui::window_of(w));
        return w;
    }

    // The bytes of a whole frame of the active window (as after a resize).
    static std::string frame() {
        vyx::gui::forget_shown_frame();
        return next_frame();
    }

    // The bytes of the next frame as the event loop writes it: only what
    // changed since the last one.
    static std::string next_frame() {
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
