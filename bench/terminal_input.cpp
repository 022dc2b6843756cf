// The terminal input decoder's throughput: 1 MB of mixed input (text, UTF-8,
// key sequences, SGR mouse reports, cursor reports, an OSC string) decoded in
// batches of 4 KB, as the event loop reads them, into a sink that counts.
// bench/terminal_input.py reads the same bytes with python3's curses getch.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "terminal/input.h"

using namespace vyx::gui;

namespace {

struct Counter : InputSink {
    size_t n = 0;
    void key(int32_t, int32_t, bool) override { ++n; }
    void mouse_button(int32_t, float, float, uint32_t) override { ++n; }
    void mouse_move(float, float, uint32_t) override { ++n; }
    void wheel(float, float, float, uint32_t) override { ++n; }
};

std::string mixed_input(size_t size) {
    const char* items[] = {"a", "b", "hello ", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\033[A", "\033OP",
                           "\033[15~", "\033[<0;10;5M", "\033[<0;10;5m", "\033[<35;40;12M", "\033[<65;3;3M",
                           "\033[7;1R", "\033]0;title\033\\", "\r", "\x7f"};
    std::mt19937 rng(76);
    std::string s;
    while (s.size() < size) s += items[rng() % (sizeof items / sizeof *items)];
    s.resize(size);
    return s;
}

void BM_DecodeMixedInput(benchmark::State& state) {
    const std::string input = mixed_input(1 << 20);
    size_t events = 0;
    for (auto _ : state) {
        InputDecoder d;
        Counter c;
        for (size_t at = 0; at < input.size(); at += 4096) {
            d.append(input.data() + at, std::min<size_t>(4096, input.size() - at));
            d.decode(c);
        }
        d.decode(c);
        events = c.n;
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["events"] = double(events);
}
BENCHMARK(BM_DecodeMixedInput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
