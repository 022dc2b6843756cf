// The terminal renderer's speed: one frame of the screen buffer at 80x24 and
// 200x60 (blank, uniform text, a colour change at every cell, wide
// characters) in time and in bytes against the floor of one UTF-8 character
// per cell; and render_tree over windows of 10, 100 and 1,000 faces, whose
// time and bytes must grow linearly; a frame of a 200x60 face whose draw
// block holds 1,000 `line` and `box` commands. bench/terminal_curses.py draws
// the same screens, bench/draw.py the same figures, with python3's curses on
// a pty for the peer.
#include <benchmark/benchmark.h>

#include <string>

#include "boot/init.h"
#include "evaluator/interpreter.h"
#include "runtime/collector.h"
#include "runtime/stack.h"
#include "terminal/modes.h"
#include "terminal/render.h"
#include "terminal/widgets.h"
#include "../tests/unit/source_text.h"
#include "../tests/unit/terminal_realise.h"

using namespace vyx;
using namespace vyx::gui;

namespace {

void discard(const char*, size_t) {}

enum Kind { BLANK, TEXT, COLOURS, WIDE };

// The screen buffer filled as one of the screens, its floor in bytes.
size_t fill_screen(int width, int height, Kind kind) {
    ScreenBuffer& s = screen;
    free_screen_buffer();
    s.width = width;
    s.height = height;
    s.capacity = uint32_t(width * height);
    s.cells = new ScreenCell[s.capacity]();
    size_t floor = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            ScreenCell& c = s.cells[y * width + x];
            switch (kind) {
            case BLANK: floor += 1; break;
            case TEXT: c.code = uint32_t('a' + (x + y) % 26); floor += 1; break;
            case COLOURS:
                c.code = uint32_t('a' + x % 26);
                c.fg = palette_color(uint32_t(x + y) % 256);
                c.bg = palette_color(uint32_t(x * 7 + y) % 256);
                floor += 1;
                break;
            case WIDE:
                if (x % 2 == 0) {
                    c.code = 0x4E00 + uint32_t(x + y);
                    floor += 3;
                } else {
                    c.attrs = attr::SKIP;
                }
                break;
            }
        }
    return floor;
}

void frame(benchmark::State& state, int width, int height, Kind kind) {
    size_t floor = fill_screen(width, height, kind);
    size_t bytes = 0;
    for (auto _ : state) {
        backend.previous_ui_height = height - 1;
        build_frame();
        bytes = frame_output().size();
        benchmark::DoNotOptimize(frame_output().data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["floor"] = double(floor);
    free_screen_buffer();
}

struct Runtime {
    Runtime() {
        init_runtime();
        init_windows();
        terminal.set_up = true;
        terminal.columns = 1000;
        terminal.rows = 1000;
        output_sink = discard;
    }
};

Cell eval(std::string_view text) {
    Cell block = test::load(text);
    Cell* held = stack::push(&block);
    interp::eval_whole_block(held, true);
    Cell r = *(stack::top - 1);
    stack::top = held;
    return r;
}

// Realises the window `source` makes and times full frames of it (the
// screen cleared, the tree rendered, the frame built), counting its bytes.
void time_frames(benchmark::State& state, const std::string& source) {
    Widget* win = test::realise(eval(source), nullptr);
    activate_window(window_of(win));
    ensure_screen_buffer(window_of(win));
    size_t bytes = 0;
    for (auto _ : state) {
        clear_screen_buffer();
        render_tree(win);
        build_frame();
        bytes = frame_output().size();
    }
    state.counters["bytes"] = double(bytes);
}

// A window of n text faces, 50 to a row, each coloured.
void tree(benchmark::State& state) {
    static Runtime runtime;
    int n = int(state.range(0));
    std::string source = "face: make object! [type: 'text offset: 0x0 size: 0x0 text: none image: none "
                         "color: none data: none enabled?: true visible?: true flags: none options: none "
                         "parent: none pane: none state: none para: none font: none draw: none] "
                         "p: copy [] repeat i " + std::to_string(n) +
                         " [append p make face [offset: 4x0 * (i - 1 % 50) + (0x1 * (i - 1 / 50)) size: 4x1 "
                         "text: form i color: 10.20.30 * (i // 7)]] "
                         "make face [type: 'window size: 200x" + std::to_string((n + 49) / 50) + " pane: p]";
    time_frames(state, source);
    state.counters["faces"] = n;
    release_windows();
}

// A 200x60 window holding one base face of its size whose draw block is 1,000
// commands, `line` and `box` in turn, from and to cells spread over it by
// the formula bench/draw.py's peer uses.
void draw_frame(benchmark::State& state) {
    static Runtime runtime;
    std::string source = "cmds: copy [pen 255.0.0] repeat i 1000 [k: i - 1 "
                         "append cmds reduce [either even? k ['line] ['box] "
                         "as-pair k * 37 // 200 k * 11 // 60 as-pair k * 53 + 17 // 200 k * 29 + 5 // 60]] "
                         "face: make object! [type: 'base offset: 0x0 size: 200x60 text: none image: none "
                         "color: none data: none enabled?: true visible?: true flags: none options: none "
                         "parent: none pane: none state: none para: none font: none draw: cmds] "
                         "make face [type: 'window size: 200x60 pane: reduce [make face []]]";
    time_frames(state, source);
    release_windows();
}

}  // namespace

BENCHMARK_CAPTURE(frame, blank_80x24, 80, 24, BLANK)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, text_80x24, 80, 24, TEXT)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, colours_80x24, 80, 24, COLOURS)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, wide_80x24, 80, 24, WIDE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, blank_200x60, 200, 60, BLANK)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, text_200x60, 200, 60, TEXT)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, colours_200x60, 200, 60, COLOURS)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(frame, wide_200x60, 200, 60, WIDE)->Unit(benchmark::kMicrosecond);
BENCHMARK(tree)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(draw_frame)->Unit(benchmark::kMicrosecond);
