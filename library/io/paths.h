// The path arithmetic of paths.cpp that other library code shares.
#pragma once
#include <string>

namespace vyx::paths {

// A path's text cut into its directory part and its last component (a dot
// directory keeping a "/"); `whole` when the path is only a root or a dot
// directory, which has no last component; `here` when it has no "/" before
// its last character, its directory then being "./".
struct Split {
    std::string dir, name;
    bool whole = false, here = false;
};
Split split_path(const std::string& text);

}  // namespace vyx::paths
