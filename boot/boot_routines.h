// The routines of the boot's own steps (bit shifts, the current directory,
// the command line, the codecs' entries) and the boot-only words the library
// makes routines with: `_routine "name" [spec] "body"` gives the runtime's
// routine of that name, its spec checked against the routine's declaration.
#pragma once
#include <string>

#include "datatypes/routine_table.h"
#include "runtime/cell.h"

namespace vyx::boot_routines {

// Keeps the process's arguments for command-line-string and the boot.
void set_command_line(int argc, char** argv);

// Empty when the spec block a library module gives a routine names the same
// arguments, refinements and types as its declaration (doc strings aside);
// otherwise what differs, both specs shown.
std::string spec_difference(const routines::Entry& entry, const Cell* spec);
// The same for any declaration's compact spec text, `what` naming it in the
// message; with `locals_aside` the spec block is read up to its /local.
std::string spec_difference(const std::string& what, const char* declaration, const Cell* spec, bool locals_aside);

// A routine! value of an entry with its declared spec, pushed on the stack.
Cell* push_routine(const routines::Entry& entry);
// Sets each boot-only word (a name beginning with "_") to its routine.
void bind_boot_words();
// Unsets them: only the boot may use them.
void unset_boot_words();

}  // namespace vyx::boot_routines
