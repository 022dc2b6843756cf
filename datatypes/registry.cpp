/*
 * Keeps the per-type tables that the rest of the runtime reads: one row of action handlers for
 * each type id, plus the type's name and its services (marker and hasher). register_datatype takes
 * a Registration's flat list (type, parent, name, then one handler per action), checks it, and
 * fills the type's row. Every slot marked INHERIT gets the parent's handler.
 * register_type_services does the same for the collector marker and hasher. register_all_datatypes
 * calls each type's register_type with parents first, because inheriting copies whatever the
 * parent's row holds at that moment.
 */
#include "datatypes/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "datatypes/types.h"
#include "runtime/platform/platform.h"

namespace vyx {

// Row `type` starts at `type * ROW_SLOTS`; row 0 belongs to no type, so its slots stay null.
act::Any action_handlers[(TYPE_MAX + 1) * ROW_SLOTS];
TypeName type_names[TYPE_MAX + 1];
TypeServices type_services[TYPE_MAX + 1];
// The highest type id registered so far; loops over registered types stop here instead of at
// TYPE_MAX.
int max_type_id = 0;

// Slots 0 to 2 carry the type, the parent and the name pointer as an integer; every later slot
// starts at zero.
Registration::Registration(int type, int parent, const char* name) {
    std::memset(list, 0, sizeof list);
    list[0] = type;
    list[1] = parent;
    list[2] = reinterpret_cast<intptr_t>(name);
}

// `count` covers the three header slots too, so a correct list has ACTION_COUNT + 3 entries. An
// out-of-range type id or a wrong handler count prints a message and ends the process with status
// 1.
void register_datatype(int count, const intptr_t* list) {
    platform::uses_process_state("the datatype registry");
    int type = int(list[0]);
    int parent = int(list[1]);
    const char* name = reinterpret_cast<const char*>(list[2]);
    if (type < 1 || type > TYPE_MAX) {
        std::fprintf(stdout, "*** Datatype Error: invalid type id: %d\n", type);
        std::fflush(stdout);
        std::exit(1);
    }
    if (type > max_type_id) max_type_id = type;
    type_names[type].name = name;
    // The stored length is one less than the name's: "routine!" has 8 characters and gives 7.
    type_names[type].length = int(std::strlen(name)) - 1;
    int handlers = count - 3;
    if (handlers != ACTION_COUNT) {
        // A wrong table would dispatch actions to the wrong handlers: stop here.
        std::fprintf(stdout, "*** Datatype Error: invalid actions count for type: %d\n", type);
        std::fprintf(stdout, "*** Found: %d\n", handlers);
        std::fprintf(stdout, "*** Expected: %d\n", ACTION_COUNT);
        std::fflush(stdout);
        std::exit(1);
    }
    act::Any* row = &action_handlers[type * ROW_SLOTS];
    // With parent 0 this points at the empty row 0, so inherited slots become null.
    const act::Any* parent_row = &action_handlers[parent * ROW_SLOTS];
    // Row 0 belongs to no type and stays empty: an inherited slot of a type
    // without a parent takes its null. The slots are chosen two at a time,
    // without a branch (every start registers every type).
    using Pair = intptr_t __attribute__((vector_size(16)));
    static_assert(sizeof(act::Any) == sizeof(intptr_t) && ACTION_COUNT % 2 == 0);
    for (int k = 0; k < ACTION_COUNT; k += 2) {
        Pair own, inherited;
        std::memcpy(&own, list + 3 + k, sizeof own);
        std::memcpy(&inherited, parent_row + k, sizeof inherited);
        // The vector comparison sets every bit of a lane whose handler equals INHERIT and clears
        // the others. For example, own = {h, INHERIT} gives take = {0, -1}, and the merge yields
        // {h, parent[k+1]}.
        Pair take = own == INHERIT;
        own = (own & ~take) | (inherited & take);
        std::memcpy(row + k, &own, sizeof own);
    }
}

void register_type_services(int type, int parent, TypeServices services, bool inherit_marker, bool inherit_hasher) {
    // A parent id outside 1..TYPE_MAX inherits from entry 0 instead.
    const TypeServices& from = type_services[parent > 0 && parent <= TYPE_MAX ? parent : 0];
    if (inherit_marker) {
        services.marker = from.marker;
        services.word2_series = from.word2_series;
    }
    if (inherit_hasher) services.hasher = from.hasher;
    type_services[type] = services;
    // The merged services are stored first and then pushed to the collector and the hasher, so
    // both see the same inherited values.
    collector::set_cell_marker(type, services.marker, services.word2_series);
    set_cell_hasher(type, services.hasher);
}

void register_all_datatypes() {
    // The lambda reads type_names when it is called, so names registered after this line are still
    // found.
    collector::type_name = [](int type) { return type_names[type].name; };
    // Parents before children; `series!` comes before the series types.
    for (auto reg : {datatype::register_type, unset::register_type, none::register_type,
                     logic::register_type, series::register_type, block::register_type,
                     string::register_type, binary::register_type, integer::register_type,
                     symbol::register_type, context::register_type, word::register_type,
                     lit_word::register_type, set_word::register_type, get_word::register_type,
                     refinement::register_type, char_::register_type, native::register_type,
                     action::register_type, op::register_type, path::register_type,
                     lit_path::register_type, set_path::register_type, get_path::register_type,
                     function::register_type, routine::register_type, paren::register_type,
                     issue::register_type, url::register_type, file::register_type,
                     object::register_type, bitset::register_type, triple::register_type,
                     float_::register_type, typeset::register_type, error::register_type,
                     vector::register_type, map::register_type, hash::register_type,
                     pair::register_type, percent::register_type, tuple::register_type,
                     time::register_type, tag::register_type, email::register_type,
                     handle::register_type, date::register_type, port::register_type,
                     money::register_type, ref::register_type, point2d::register_type,
                     point3d::register_type, image::register_type})
        reg();
}

}  // namespace vyx
