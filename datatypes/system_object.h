// Reading the fields of the `system` object that the library defines
// (library/system.vyx): the locale, the options the runtime reads at each
// use, the prototypes of ports and schemes; and the library's own objects
// the runtime calls into (the URL parser).
#pragma once
#include <initializer_list>

#include "runtime/cell.h"

namespace vyx::system_object {

// Forgets the symbols of earlier start-ups. Part of start-up.
void init();

// The value at a path of field names from `system` (system/locale/months is
// {"locale", "months"}), or null when a step is missing or not an object.
// Only good until the next allocation.
const Cell* field(std::initializer_list<const char*> path);

// The same from a global word of the library (url-parser/parse-url is
// "url-parser", {"parse-url"}); null when the word has no value.
const Cell* library_value(const char* word, std::initializer_list<const char*> path);

}  // namespace vyx::system_object
