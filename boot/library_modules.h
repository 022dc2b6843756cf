// The library's modules as start-up defines them: the boot data that the
// build generates from library/ (tools/gen_boot_data.cpp) is embedded in the
// executable; start-up decodes it and evaluates each module's block, in the
// manifest's order, as library code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/carried_state.h"
#include "runtime/cell.h"

namespace vyx::library {

// The library from the boot data (the embedded blob, or the file that
// VYX_BOOT_DATA names): its image taken in and the statements that run at
// every start run; or, when the data holds no image or VYX_BOOT_EVALUATE=1
// asks, every module decoded and evaluated as library code, as the build
// does. Then, when the environment names one (VYX_LIBRARY_FIXTURE, for
// tests), a file of fixtures as library code too.
// `adopted`: the runtime was initialised with the state the embedded
// image's record carries (adoptable_image), and takes that image in.
void define_modules(bool adopted = false);

// Before the runtime's initialisation: the state carried by the record of
// the image embedded in the executable, when this start takes that image
// in (no boot data from a file, no evaluation asked for) and it holds for
// this build's initialisation; none otherwise.
std::optional<Carried> adoptable_image();

// The build (tools/gen_boot_data), in a runtime just initialised: the
// modules of boot data that holds no image evaluated as a start-up would,
// then the image of what they made appended to `out` (see library_image.h).
void build_image(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
// Ends boot data with the trailer that says its image starts at `image`.
void append_image_trailer(std::vector<uint8_t>& out, size_t image);

// Boot literal n: the manifest is 0, module i is 1 + i; after the modules
// come the version string and the build values.
const Cell* boot_literal(unsigned n);

}  // namespace vyx::library
