// The routine of library/lang/reactivity.vyx: an object's identity as an
// integer, so that the relation index can key a map! by the object a
// relation watches. The number is the node of the object's context, which
// `same?` compares and which stays the object's while anything holds it (the
// index holds its objects).
#include <cstdint>

#include "datatypes/routine_table.h"

namespace vyx::reactivity {

namespace {

int32_t object_id(const Cell* obj) { return int32_t(obj->data1); }
VYX_TYPED_ROUTINE(object_id, "object-id", "obj [object!] return: [integer!]");

}  // namespace

}  // namespace vyx::reactivity
