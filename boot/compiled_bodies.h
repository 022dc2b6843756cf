// Compiled bodies given to the library functions they serve.
#pragma once

namespace vyx::compiled_bodies {

// Each declared compiled body goes to the function its module defined (a
// global word, or an object's field by path), whose spec up to /local must
// be the declaration's: a mismatch ends the boot. They are given whether a
// run calls them or not (the image of the library is made once for all runs).
void give();

}  // namespace vyx::compiled_bodies
