#include "boot/startup_split.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vyx::startup_split {

namespace {
using Clock = std::chrono::steady_clock;
// The clock is read only when the split is asked for: a process that never
// reads it never maps the pages the system's clock reading lies in.
bool asked = false;
Clock::time_point last;
double spent[PHASES];
bool image = false;
}  // namespace

void loaded_image() { image = true; }

void begin() {
    asked = std::getenv("VYX_STARTUP_SPLIT") != nullptr;
    if (!asked) return;
    last = Clock::now();
    for (double& s : spent) s = 0;
}

void lap(Phase phase) {
    if (!asked) return;
    Clock::time_point now = Clock::now();
    spent[phase] += std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
}

void report() {
    if (!asked) return;
    double total = spent[INIT] + spent[DECODE] + spent[MODULES] + spent[HAND_OVER];
    std::fprintf(stderr, "start-up: init %.3f ms, %s %.3f ms, %s %.3f ms, hand-over %.3f ms, total %.3f ms\n",
                 spent[INIT], image ? "image" : "decode", spent[DECODE], image ? "at-start" : "modules",
                 spent[MODULES], spent[HAND_OVER], total);
}

}  // namespace vyx::startup_split
