// port!: an object with the fields spec, scheme, actor, awake, state, data
// and extra, made from a spec and a scheme of system/schemes. Every port
// action is forwarded to the function of the same name in the port's actor
// object; read and write are built from open, copy, insert and close.
#pragma once

#include "runtime/cell.h"

namespace vyx::port {

// Makes into `out` the port of a spec object (its first field the scheme
// word), as make port! does: the scheme is looked up in system/schemes and
// its actor becomes the port's. Raises no-scheme, unknown-scheme or
// invalid-actor.
void from_spec(const Cell* spec, Cell* out);

void register_type();

}  // namespace vyx::port
