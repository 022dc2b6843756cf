// Routines of the system object's change handlers (system.vyx).
#include "datatypes/float.h"
#include "datatypes/routine_table.h"

namespace vyx::routines {

namespace {

// The float options' handler: one of the two runtime switches.
void float_flag(bool full, bool on) {
    if (full)
        float_::set_full_support(on);
    else
        float_::set_pretty_print(on);
}
VYX_TYPED_ROUTINE(float_flag, "float-flag", "full [logic!] on [logic!]");

}  // namespace

}  // namespace vyx::routines
