// Runtime initialisation in its fixed order.
#pragma once

#include "runtime/carried_state.h"

namespace vyx {

// Brings the runtime up (memory, datatypes, first frames, stacks) and
// defines the library from its boot data.
void init_runtime();
// The runtime without the library: what the boot data generator runs on.
void init_core();
// init_core less the values the library's image carries
// (make_carried_values): what a start-up that takes the image in runs, and
// what the image's fingerprint describes. `image_follows`: the library's
// image is taken in next, and the first series frame is made the size its
// frame will be. `carried`: the state of the image's record, which the
// steps whose heap the image replaces would leave (they are not run).
void init_base(bool image_follows = false, Carried* carried = nullptr);
// Visits, in a fixed order, every C++ variable that those steps set.
void carry_initialised(Carried& state);
// The values init_base leaves out: the error catalog and the error!
// prototype, the natives' and actions' values and the words naming them.
void make_carried_values();
// Gives every frame back to the operating system.
void shutdown_runtime();

}  // namespace vyx
