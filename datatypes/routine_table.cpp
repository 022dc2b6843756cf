#include "datatypes/routine_table.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "datatypes/float.h"

namespace vyx::routines {

namespace {
std::vector<Entry>& table() {
    static std::vector<Entry> t;
    return t;
}
}  // namespace

Row::Row(const char* name, const char* spec, routine::Code code) {
    if (find(name)) {
        std::fprintf(stderr, "*** Boot error: the routine %s is declared twice\n", name);
        std::exit(254);
    }
    table().push_back(Entry{name, spec, code});
}

const Entry* find(std::string_view name) {
    for (const Entry& e : table())
        if (e.name == name) return &e;
    return nullptr;
}

const Entry* begin() { return table().data(); }
const Entry* end() { return table().data() + table().size(); }

namespace detail {

void give(bool value) {
    logic::box(value);
    stack::keep_result_only();
}

void give(int32_t value) {
    *stack::arguments = Cell{TYPE_INTEGER, 0, uint32_t(value), 0};
    stack::keep_result_only();
}

void give(double value) {
    *stack::arguments = Cell{TYPE_FLOAT, 0, 0, 0};
    float_::make_at(stack::arguments, value);
    stack::keep_result_only();
}

void give(const Cell& value) { stack::store_result_only(&value); }

void give_unset() {
    const Cell unset{TYPE_UNSET, 0, 0, 0};
    stack::store_result_only(&unset);
}

}  // namespace detail

}  // namespace vyx::routines
