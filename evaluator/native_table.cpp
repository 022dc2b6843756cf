// The native table, assembled from the declarations beside the natives'
// bodies, and the native! values made from it.
#include "evaluator/native_table.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "datatypes/arg_errors.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/registry.h"
#include "datatypes/simple.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/helpers.h"
#include "evaluator/arg_frame.h"
#include "evaluator/interpreter.h"
#include "evaluator/parse.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/raise.h"

namespace vyx::native_table {

Info entries[COUNT];

namespace {
// A number declared twice, kept for install() to report.
uint32_t declared_twice = 0;
}  // namespace

Row::Row(const Declaration& d, natives::Entry entry) {
    if (d.number < 1 || d.number > COUNT || entries[d.number - 1].number) {
        declared_twice = d.number;
        return;
    }
    entries[d.number - 1] = Info{d.number, d.word, d.spec, entry};
}

void not_done(int, const int*) { raise_error(err::internal_not_done); }


namespace {
// A block of the native! values by number, kept in the root block.
Node values_node = 0;
// The action! values by number, kept in the root block (none where the start
// made no action).
Node actions_node = 0;
}  // namespace

const Cell* value_of(uint32_t number) { return blk::at(values_node, number - 1); }

void keep_action(uint32_t number, const Cell* value) {
    if (number < 1 || number > uint32_t(ACTION_COUNT)) return;
    if (!actions_node) {
        collector::Pause no_collection;
        collector::Rooted<1> r;
        blk::make_at(&r[0], ACTION_COUNT);
        for (int a = 0; a < ACTION_COUNT; a++) blk::append(&r[0], &NONE_CELL);
        context::keep_in_root(&r[0]);
        actions_node = r[0].data2;
    }
    *blk::at(actions_node, number - 1) = *value;
}

const Cell* own_callable(int type, uint32_t number) {
    if (type == TYPE_NATIVE) return values_node && number >= 1 && number <= COUNT ? value_of(number) : nullptr;
    if (type != TYPE_ACTION || !actions_node || number < 1 || number > uint32_t(ACTION_COUNT)) return nullptr;
    const Cell* v = blk::at(actions_node, number - 1);
    return type_of(v) == TYPE_ACTION ? v : nullptr;
}

void check_arguments(uint32_t number, const int* refinements) {
    const interp::ArgFrame* af = interp::arg_frame(value_of(number));
    int argk = 0;     // argument number in the spec
    uint32_t k = 0;   // cell from where the current group's arguments start
    for (const interp::ArgSlot& c : *af) {
        if (c.kind == interp::ARG_REFINEMENT) {
            k = 0;
            continue;
        }
        // An absent refinement's argument cells are never read.
        int group = int(c.refinement) - 1;  // -1: the mandatory arguments
        if (group < 0 || refinements[group] >= 0) {
            uint32_t at = group < 0 ? k : uint32_t(refinements[group]) + k;
            helpers::typecheck_argument(argk, &c.types, stack::arguments + at);
        }
        k++;
        argk++;
    }
}

Cell* make_native(uint32_t number, Cell* target) {
    collector::Pause no_collection;
    collector::Rooted<1> r;
    helpers::spec_from_text(entries[number - 1].spec, &r[0]);
    return native::make_at(target, &r[0], number, TYPE_NATIVE);
}

void bind_entries() {
    // A declaration missing or made twice ends the start here rather than
    // shifting a number.
    for (uint32_t n = 1; n <= COUNT; n++) {
        if (entries[n - 1].number == n && !declared_twice) continue;
        std::fprintf(stderr, "native %u is %s\n", declared_twice ? declared_twice : n,
                     declared_twice ? "declared twice" : "not declared");
        std::abort();
    }
    for (const Info& info : entries) {
        natives::Entry& slot = natives::table[info.number - 1];
        if (info.entry)
            slot = info.entry;
        else if (!slot)
            slot = not_done;
    }
}

void make_values() {
    // Start-up work, done with the collector off as the boot does.
    collector::Pause no_collection;
    collector::Rooted<2> r;
    natives::make_print_buffer();
    actions_node = 0;  // kept again by natives::make_values (a new start after a tear-down)
    blk::make_at(&r[1], COUNT);
    context::keep_in_root(&r[1]);
    values_node = r[1].data2;
    for (const Info& info : entries) {
        make_native(info.number, &r[0]);
        blk::append(&r[1], &r[0]);
        Cell w = word::load(info.word);
        context::set(&w, &r[0]);
    }
}

void blocks(Node& values, Node& actions) {
    values = values_node;
    actions = actions_node;
}

void adopt_blocks(Node values, Node actions) {
    values_node = values;
    actions_node = actions;
}

}  // namespace vyx::native_table
