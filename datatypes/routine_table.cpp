/*
 * Collects the routine declarations that Row constructors append during static initialisation and
 * numbers them independently of declaration order. On first use, by_name builds a view sorted by
 * name; find, index_of, code_of, count and signature all read that view, so an index depends only
 * on the set of names. The detail::give overloads write a typed routine's C++ result into the
 * call's result cell.
 */
#include "datatypes/routine_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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

Row::Row(const char* name, const char* spec, routine::Code code) { table().push_back(Entry{name, spec, code}); }

const Entry* begin() { return table().data(); }
const Entry* end() { return table().data() + table().size(); }

namespace {
// The entries by name, made at first use (every entry is declared before
// main). A name declared twice ends the start. Sorted by their first eight
// bytes as a number, the names themselves compared only where those tie.
struct ByName {
    std::vector<const Entry*> entries;
    ByName() {
        struct Keyed {
            uint64_t key;
            const Entry* entry;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(table().size());
        for (const Entry& e : table()) {
            uint64_t key = 0;
            // The first eight bytes are packed big-endian, with shorter names zero-padded, so key
            // order matches byte order. For example, "ab" gives 0x6162000000000000, which sorts
            // before "abc" at 0x6162630000000000.
            for (size_t i = 0; i < 8 && e.name[i]; i++) key |= uint64_t(uint8_t(e.name[i])) << (56 - 8 * i);
            keyed.push_back(Keyed{key, &e});
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return a.key != b.key ? a.key < b.key : std::strcmp(a.entry->name, b.entry->name) < 0;
        });
        for (const Keyed& k : keyed) entries.push_back(k.entry);
        // Sorting puts equal names next to each other, so one pass over neighbours finds every
        // duplicate.
        for (size_t i = 1; i < entries.size(); i++)
            if (std::strcmp(entries[i - 1]->name, entries[i]->name) == 0) {
                std::fprintf(stderr, "*** Boot error: the routine %s is declared twice\n", entries[i]->name);
                std::exit(254);
            }
    }
};
const ByName& by_name() {
    static const ByName b;
    return b;
}
}  // namespace

const Entry* find(std::string_view name) {
    const std::vector<const Entry*>& e = by_name().entries;
    // The binary search needs string_view ordering to agree with the sort above; the padded
    // big-endian key followed by strcmp gives that same byte order.
    auto at = std::lower_bound(e.begin(), e.end(), name,
                               [](const Entry* a, std::string_view n) { return std::string_view(a->name) < n; });
    return at != e.end() && (*at)->name == name ? *at : nullptr;
}

uint32_t index_of(routine::Code code) {
    const std::vector<const Entry*>& e = by_name().entries;
    for (size_t i = 0; i < e.size(); i++)
        if (e[i]->code == code) return uint32_t(i + 1);
    return 0;
}

routine::Code code_of(uint32_t index) {
    const std::vector<const Entry*>& e = by_name().entries;
    return index >= 1 && index <= e.size() ? e[index - 1]->code : nullptr;
}

uint32_t count() { return uint32_t(by_name().entries.size()); }

uint32_t signature() {
    // This is 32-bit FNV-1a. Each name's terminating zero is hashed as well, so the names "ab",
    // "c" and "a", "bc" give different signatures.
    uint32_t hash = 2166136261u;
    for (const Entry* e : by_name().entries)
        for (const char* c = e->name;; c++) {
            hash = (hash ^ uint8_t(*c)) * 16777619u;
            if (!*c) break;
        }
    return hash;
}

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
