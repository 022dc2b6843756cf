// Compiled bodies given to the library functions they serve.
#pragma once

namespace vyx::compiled_bodies {

// Each declared compiled body goes to the function its module defined (a
// global word, or an object's field by path), whose spec up to /local must
// be the declaration's, checked whether this run uses the bodies or not: a
// mismatch ends the boot.
void give();

}  // namespace vyx::compiled_bodies
