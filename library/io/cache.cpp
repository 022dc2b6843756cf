// The routine behind the download cache's and the console settings' writes
// (cache.vyx, console/launcher.vyx): a file replaced whole or not at all.
#include "datatypes/routine_table.h"
#include "io/file_io.h"
#include "runtime/stack.h"

namespace vyx::routines {

VYX_ROUTINE(write_replacing, "write-replacing",
            R"~("writes data over a file through a sibling temporary file renamed over it" file [file!] data [string! binary!])~") {
    simple_io::write_replacing(&stack::arguments[0], &stack::arguments[1]);
    stack::arguments->header = TYPE_UNSET;
}

}  // namespace vyx::routines
