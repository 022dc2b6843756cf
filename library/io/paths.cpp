// The routines of clean-path and split-path (paths.vyx): the walks over a
// path's text, done on its UTF-8 form ("/" and "." are single bytes there,
// whatever else the path holds).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "library/io/paths.h"

#include "datatypes/routine_table.h"
#include "datatypes/string.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/stack.h"

namespace vyx::routines {

namespace {

// A ".." takes back the last component kept; one with nothing to take back
// is dropped, so ".." never climbs above the root or the path's start. An
// empty component (a doubled slash) is kept in a URL or a string and dropped
// in a file. A URL's scheme, the text before its first "/", stays as it is,
// and so does its host (the "//" after the scheme and the text up to the
// next "/"): ".." never climbs above it. A file that ends in "/" (not in "."
// or "..") still does.
std::string clean_components(std::string_view path, bool is_file, bool is_url) {
    std::string_view prefix;
    if (is_url) {
        size_t first = path.find('/');
        if (first != std::string_view::npos) {
            size_t end = first;
            if (path.substr(first, 2) == "//") end = std::min(path.find('/', first + 2), path.size());
            prefix = path.substr(0, end);
            path.remove_prefix(end);
        }
    }
    bool absolute = !path.empty() && path.front() == '/';
    if (absolute) path.remove_prefix(1);
    std::vector<std::string_view> kept;
    size_t at = 0;
    for (;;) {
        size_t end = path.find('/', at);
        std::string_view part = path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (part == "..") {
            if (!kept.empty() && !kept.back().empty()) kept.pop_back();
        } else if (part != "." && (!part.empty() || !is_file)) {
            kept.push_back(part);
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    if (is_file && !kept.empty() && !path.empty() && path.back() == '/') kept.emplace_back();
    std::string out(prefix);
    if (absolute) out += '/';
    for (size_t i = 0; i < kept.size(); i++) {
        if (i) out += '/';
        out += kept[i];
    }
    return out;
}

// A new string of the type on the evaluation stack (a name from the system
// may hold the stand-ins of bytes outside UTF-8).
Cell push_text(const std::string& text, int type) {
    Cell* s =
        string::load_push(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), string::SYSTEM_TEXT);
    s->header = (s->header & ~TYPE_MASK) | uint32_t(type);
    return *s;
}

VYX_ROUTINE(clean_path_components, "clean-path-components", "path [file! url! string!]") {
    const Cell* path = stack::arguments;
    int type = type_of(path);
    std::string clean = clean_components(string::to_utf8(path), type == TYPE_FILE, type == TYPE_URL);
    Cell result = push_text(clean, type);
    stack::store_result_only(&result);
}

// The directory part (of the target's type, or %./ when there is none) and
// the last component (a file!; "." and ".." as directories). A target that is
// only a root or a dot directory has no last component.
VYX_ROUTINE(split_path_parts, "split-path-parts", "target [file! url!]") {
    const Cell* target = stack::arguments;
    paths::Split split = paths::split_path(string::to_utf8(target));
    int type = split.here ? TYPE_FILE : type_of(target);
    Cell* top = stack::top;
    Cell parts[2] = {push_text(split.dir, type),
                     split.whole ? Cell{TYPE_NONE, 0, 0, 0} : push_text(split.name, TYPE_FILE)};
    collector::Rooted<1> r;
    blk::make_at(&r[0], 2);
    for (const Cell& part : parts) blk::append(&r[0], &part);
    stack::top = top;
    stack::store_result_only(&r[0]);
}

}  // namespace

}  // namespace vyx::routines

namespace vyx::paths {

Split split_path(const std::string& text) {
    Split split;
    split.whole = text == "/" || text == "." || text == ".." || text == "./" || text == "../";
    if (split.whole) {
        split.dir = text.back() == '/' ? text : text + '/';
        return split;
    }
    // The last "/" that is not the final character.
    size_t cut = text.size() < 2 ? std::string::npos : text.rfind('/', text.size() - 2);
    if (cut == std::string::npos) {
        split.dir = "./";
        split.here = true;
        split.name = text;
    } else {
        split.dir = text.substr(0, cut + 1);
        split.name = text.substr(cut + 1);
    }
    if (split.name == "." || split.name == "..") split.name += '/';
    return split;
}

}  // namespace vyx::paths
