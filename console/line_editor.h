// The console's line editor: `terminal-setup` and `terminal-edit` read a
// line through it, edited on a terminal, read plainly from piped input.
#pragma once

namespace vyx::console {

// Sees whether standard input and output are terminals, registers the
// editor's values with the collector and fills system/console/size.
void start_editor();
// Standard input is a terminal (known from start_editor on).
bool typed_input();

}  // namespace vyx::console
