/*
 * Appends the raw bytes of each visited variable to the output vector.
 */
#include "runtime/carried_state.h"

namespace vyx {

void Carried::append(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_->insert(out_->end(), b, b + n);
}

}  // namespace vyx
