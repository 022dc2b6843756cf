/*
 * Keeps the nodes of the current descent in a fixed array, with cycle_top as its depth. push_cycle
 * and push_cycle_pair add entries, is_cycle_found scans them one by one, and CycleGuard's
 * destructor drops back to the depth it saw when it was built, even when an error unwinds through
 * it. init_cycle_stack also hands reset_cycles to the value stack.
 */
#include "runtime/cycle_stack.h"

#include <cstring>

#include "runtime/stack.h"
#include "runtime/raise.h"

namespace vyx {

namespace {

// Room for CYCLE_STACK_SIZE levels of two entries.
Node entries[2 * CYCLE_STACK_SIZE];

}  // namespace

uint32_t cycle_top = 0;

void init_cycle_stack() {
    cycle_top = 0;
    stack::cycle_reset = reset_cycles;
}

void push_cycle(Node node) {
    entries[cycle_top++] = node;
    if (cycle_top >= CYCLE_STACK_SIZE) {
        cycle_top = 0;
        raise_error(err::internal_too_deep);
    }
}

void push_cycle_pair(Node a, Node b) {
    if (cycle_top + 2 >= 2 * CYCLE_STACK_SIZE) {
        cycle_top = 0;
        raise_error(err::internal_too_deep);
    }
    entries[cycle_top++] = a;
    entries[cycle_top++] = b;
}

void drop_cycles(uint32_t n) { cycle_top = n > cycle_top ? 0 : cycle_top - n; }

void reset_cycles() { cycle_top = 0; }

bool is_cycle_found(Node node) {
    for (uint32_t i = 0; i < cycle_top; i++)
        if (entries[i] == node) return true;
    return false;
}

void refuse_cycle(Node node) {
    if (!is_cycle_found(node)) return;
    reset_cycles();
    raise_error(err::internal_no_cycle);
}

// Example: size 4 and count 5 give a total of 20. filled grows 4, 8, 16, then the last 4 bytes are
// copied once, and base + 20 is answered; a count of 0 touches nothing.
uint8_t* fill_by_doubling(uint8_t* base, uint32_t size, uint32_t count) {
    if (count == 0) return base;
    uint64_t total = uint64_t(size) * count;
    uint64_t filled = size;
    while (filled * 2 <= total) {
        std::memcpy(base + filled, base, filled);
        filled *= 2;
    }
    if (filled < total) std::memcpy(base + filled, base, total - filled);
    return base + total;
}

CycleGuard::~CycleGuard() {
    if (cycle_depth() > depth) drop_cycles(cycle_depth() - depth);
}

}  // namespace vyx
