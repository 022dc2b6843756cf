/*
 * Keeps up to eight distinct restore functions in a fixed array and registers restore_terminal
 * with atexit on the first one, so they run newest first at exit.
 */
#include "runtime/terminal_restore.h"

#include <atomic>
#include <cstdlib>

namespace vyx {

namespace {
constexpr int kMax = 8;
TerminalRestore restores[kMax];
std::atomic<int> count{0};
}  // namespace

void add_terminal_restore(TerminalRestore fn) {
    int n = count.load();
    for (int i = 0; i < n; ++i)
        if (restores[i] == fn) return;
    if (n == kMax) return;
    restores[n] = fn;
    count.store(n + 1);
    if (n == 0) std::atexit(restore_terminal);
}

void restore_terminal() {
    for (int i = count.load(); i-- > 0;) restores[i]();
}

}  // namespace vyx
