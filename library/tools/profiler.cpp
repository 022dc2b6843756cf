// The compiled body of system/tools/profiler (profiler.vyx): the handler that
// counts the calls of a profiled run and sums their times, run at every call,
// return, prolog and epilog of it. It works on the same `profiling` and
// `fun-stk` blocks with the series actions the Vyx body calls, and reads the
// clock as `now/precise` does. What it does not take goes to the Vyx body, so
// that it is done, or fails, as written there: an anonymous function's call
// (whose running number lives in the Vyx body), blocks or options that are
// not as the profiler leaves them, a count at the integer limit, a triple or
// record that does not hold what the profiler put there.
#include <cstdint>

#include "datatypes/actions.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/registry.h"
#include "datatypes/simple.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/compiled.h"
#include "evaluator/trace.h"
#include "runtime/cells.h"
#include "runtime/platform/platform.h"
#include "runtime/stack.h"

namespace vyx::profiler {

namespace {

constexpr Cell NONE{TYPE_NONE, 0, 0, 0};

// A field's value when it is a block at its head, else null.
Cell* block_at_head(Node ctx, compiled::Field& name) {
    Cell* c = name.in(ctx);
    return c && type_of(c) == TYPE_BLOCK && c->data1 == 0 ? c : nullptr;
}

Cell now_precise() {
    double seconds;
    int32_t offset;
    platform::read_epoch(true, false, seconds, offset);
    Cell d{TYPE_UNSET, 0, 0, 0};
    date::make_from_epoch(&d, seconds, offset);
    return d;
}

// The cell at a position of a block counted from its head, or none past its
// tail (a path's pick).
[[gnu::always_inline]] inline Cell pick(const Cell& block, uint32_t at) {
    return at < blk::size(block.data2) ? *blk::at(block.data2, at) : NONE;
}

[[gnu::always_inline]] inline bool truthy(const Cell& c) { return logic::truth(&c); }

// A block no object watches takes its cell in place; the action tells the
// watching object.
[[gnu::always_inline]] inline bool watched(const Cell& series) { return node_buffer(series.data2)->flags & series_flag::OWNED; }

void append(Cell series, Cell value) {
    if (!watched(series)) {
        blk::append(&series, &value);
        return;
    }
    compiled::own_frame();  // the watching object's handler may run
    auto insert = reinterpret_cast<act::Insert>(get_handler(TYPE_BLOCK, A_APPEND));
    insert(&series, &value, -1, true, 1);
}

// append/dup series value count: one change the watching object hears
void append_dup(Cell series, Cell value, int count) {
    if (!watched(series)) {
        for (int k = 0; k < count; k++) blk::append(&series, &value);
        return;
    }
    compiled::own_frame();
    auto insert = reinterpret_cast<act::Insert>(get_handler(TYPE_BLOCK, A_APPEND));
    insert(&series, &value, -1, true, count);
}

// append series [1 0]: a new record's count and time, one change the
// watching object hears
void append_count_time(Cell series) {
    Cell one{TYPE_INTEGER, 0, 1, 0}, zero{TYPE_INTEGER, 0, 0, 0};
    if (!watched(series)) {
        blk::append(&series, &one);
        blk::append(&series, &zero);
        return;
    }
    compiled::own_frame();
    Cell* values = stack::push_slot();
    blk::make_at(values, 2);
    blk::append(values, &one);
    blk::append(values, &zero);
    Cell block = *values;
    auto insert = reinterpret_cast<act::Insert>(get_handler(TYPE_BLOCK, A_APPEND));
    insert(&series, &block, -1, false, 1);
    stack::top = values;
}

// (`at` is within the block)
[[gnu::always_inline]] inline void poke(Cell series, uint32_t at, Cell value) {
    if (!watched(series)) {
        *node_buffer(series.data2)->cells_for_write(at, 1) = value;
        return;
    }
    compiled::own_frame();
    auto poke = reinterpret_cast<act::Poke>(get_handler(TYPE_BLOCK, A_POKE));
    Cell index{TYPE_INTEGER, 0, at + 1, 0};
    poke(&series, int(at + 1), &value, &index);
}

void clear_from(Cell series, uint32_t at) {
    if (watched(series)) compiled::own_frame();
    auto clear = reinterpret_cast<act::Clear>(get_handler(TYPE_BLOCK, A_CLEAR));
    series.data1 = at;
    clear(&series);
}

// find/only/skip records name 3: the position of the record, or -1. With
// `at_once`, -2 when the answer needs the find action (a name that is no
// word, or a record before it named by something else).
template <bool at_once>
int64_t record_of(Cell records, Cell name) {
    // A word among records named by words: the first of the same spelling
    // (case aside), as find compares words.
    if (type_of(&name) == TYPE_WORD) {
        const Cell* cells = node_buffer(records.data2)->read_cells();
        uint32_t n = blk::size(records.data2);
        int32_t spelled = word::symbol_of(&name), wanted = -1;
        uint32_t k = 0;
        for (; k < n && type_of(cells + k) == TYPE_WORD; k += 3) {
            int32_t s = word::symbol_of(cells + k);
            if (s == spelled) return k;
            if (wanted < 0) wanted = symbol::resolve(spelled);
            if (symbol::resolve(s) == wanted) return k;
        }
        if (k >= n) return -1;
    }
    if (at_once) return -2;
    auto find = reinterpret_cast<act::Find>(get_handler(TYPE_BLOCK, A_FIND));
    Cell skip{TYPE_INTEGER, 0, 3, 0};
    const Cell* found = find(&records, &name, nullptr, true, false, false, false, nullptr, &skip, false, false,
                             false, false);
    return type_of(found) == TYPE_BLOCK ? int64_t(found->data1) : -1;
}

bool is_any_function(int t) {
    return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

// The last open triple whose start is kept (the one below when the last
// is a body's own call), as prolog and epilog find it: its position, or -1
// when neither has a start.
[[gnu::always_inline]] inline int64_t open_triple(const Cell& stk) {
    uint32_t n = blk::size(stk.data2);
    uint32_t open = n >= 3 ? n - 3 : 0;
    if (!truthy(pick(stk, open + 1))) open = open >= 3 ? open - 3 : 0;
    return truthy(pick(stk, open + 1)) ? int64_t(open) : -1;
}

// Whether `count` cells more go into the block without its buffer growing.
[[gnu::always_inline]] inline bool room_for(const Cell& series, uint32_t count) {
    const SeriesBuffer* b = node_buffer(series.data2);
    return uint64_t(b->tail) + (uint64_t(count) << 4) <= b->size;
}

// The block's tail lengthened by three cells, as three appends would (with
// the room for them, nothing watching the block).
[[gnu::always_inline]] inline void append_three(const Cell& series, const Cell& a, const Cell& b, const Cell& c) {
    SeriesBuffer* buffer = node_buffer(series.data2);
    Cell* cells = buffer->cells_for_write((buffer->tail - buffer->offset) >> 4, 3);
    cells[0] = a;
    cells[1] = b;
    cells[2] = c;
    buffer->tail += 3 << 4;
}

// The fields by their names, the events by their symbols (as the trace's
// words carry them, and canonical): made at the body's first call, since
// making symbols allocates.
struct Known {
    compiled::Field profiling{"profiling"}, fun_stk{"fun-stk"}, options{"options"}, profile{"profile"},
        types{"types"};
    int32_t spelled[5];
    int32_t canonical[5];
    compiled::Home kept;
    Known() {
        const char* names[5] = {"call", "return", "prolog", "epilog", "init"};
        for (int k = 0; k < 5; k++) canonical[k] = symbol::resolve(spelled[k] = symbol::make(names[k]));
        for (compiled::Field* f : {&profiling, &fun_stk, &options, &profile, &types}) f->symbol();
    }
};
Known* known = nullptr;

enum Event { CALL, RETURN, PROLOG, EPILOG, INIT, OTHER };

// What an event does to the profiler's blocks, as the Vyx body does it; the
// value of the body (the block changed or the time read) in `result`. False,
// having changed nothing, for what is left to the Vyx body. With `at_once`
// (the listener) also false for anything a program could see the call of:
// a change to a block an object watches, a block that would have to grow
// (the allocation may collect), a record to make, a count to look up with
// find, the init.
template <bool at_once>
bool on_event(const Cell* fn, Known& k, Event event, const Cell& value, const Cell& ref, Cell& result) {
    Node home = compiled::home_kept(fn, k.profiling.symbol(), k.kept);
    if (!home) return false;
    Cell* profiling_cell = block_at_head(home, k.profiling);
    Cell* fun_stk_cell = block_at_head(home, k.fun_stk);
    if (!profiling_cell || !fun_stk_cell) return false;
    const Cell profiling = *profiling_cell, stk = *fun_stk_cell;
    result = NONE;

    if (event == CALL) {
        // options/profile/types, as the path reads it
        Cell* options = k.options.in(home);
        if (!options || type_of(options) != TYPE_OBJECT) return false;
        Cell* profile = k.profile.in(options->data1);
        if (!profile || type_of(profile) != TYPE_OBJECT) return false;
        Cell* types = k.types.in(profile->data1);
        if (!types) return false;
        if (type_of(types) == TYPE_TYPESET && typeset::has(types, type_of(&value))) {
            if (is_any_function(type_of(&ref))) return false;
            int64_t record = record_of<at_once>(profiling, ref);
            if (at_once && (record < 0 || watched(profiling) || watched(stk) || !room_for(stk, 3))) return false;
            if (record >= 0) {
                Cell count = pick(profiling, uint32_t(record) + 1);
                if (type_of(&count) != TYPE_INTEGER || int32_t(count.data2) == INT32_MAX) return false;
                poke(profiling, uint32_t(record) + 1, Cell{TYPE_INTEGER, 0, count.data2 + 1, 0});
            } else {
                append(profiling, ref);
                append_count_time(profiling);
            }
            if (at_once) {
                append_three(stk, ref, now_precise(), NONE);
            } else {
                append(stk, ref);
                append(stk, now_precise());
                append(stk, NONE);
            }
        } else {
            if (at_once && (watched(stk) || !room_for(stk, 3))) return false;
            if (at_once)
                append_three(stk, NONE, NONE, NONE);
            else
                append_dup(stk, NONE, 3);
        }
        result = stk;
    } else if (event == RETURN) {
        uint32_t n = blk::size(stk.data2);
        if (n) {
            if (at_once && (watched(stk) || watched(profiling))) return false;
            uint32_t open = n >= 3 ? n - 3 : 0;
            Cell start = pick(stk, open + 1);
            if (truthy(start)) {
                Cell end = pick(stk, open + 2);
                if (type_of(&start) != TYPE_DATE) return false;
                if (truthy(end) && type_of(&end) != TYPE_DATE) return false;
                int64_t record = record_of<at_once>(profiling, pick(stk, open));
                if (record < 0) return false;
                Cell sum = pick(profiling, uint32_t(record) + 2);
                if (uint32_t(record) + 2 >= blk::size(profiling.data2) ||
                    (type_of(&sum) != TYPE_INTEGER && type_of(&sum) != TYPE_TIME))
                    return false;
                if (!truthy(end)) end = now_precise();
                // difference end start, then the sum as `+` adds times
                int64_t days = end.data1 == start.data1 ? 0 : date::to_days(end.data1) - date::to_days(start.data1);
                double took = double(days) * 86400.0 + (date::seconds(&end) - date::seconds(&start));
                if (type_of(&sum) == TYPE_TIME) took = cell_float(&sum) + took;
                Cell total{TYPE_NONE, 0, 0, 0};
                time::make_at(took, &total);
                poke(profiling, uint32_t(record) + 2, total);
            }
            if (at_once) {
                // clear, on a block nothing watches
                SeriesBuffer* b = node_buffer(stk.data2);
                b->tail = b->offset + (open << 4);
            } else {
                clear_from(stk, open);
            }
            result = stk;
            result.data1 = open;
        }
    } else if (event == PROLOG || event == EPILOG) {
        int64_t open = open_triple(stk);
        if (open >= 0) {
            uint32_t at = uint32_t(open) + (event == PROLOG ? 1 : 2);
            if (at >= blk::size(stk.data2)) return false;
            if (at_once && watched(stk)) return false;
            result = now_precise();
            poke(stk, at, result);
        }
    } else if (event == INIT) {
        if (at_once) return false;
        clear_from(profiling, 0);
        clear_from(stk, 0);
        result = stk;
    }
    return true;
}

// An event as the trace gives it, when nothing could see the handler's
// call (see on_event).
bool listen(const Cell* fn, uint32_t event, const Cell* ref, const Cell* value) {
    if (!known) return false;
    Event e = event == trace::EV_CALL     ? CALL
              : event == trace::EV_RETURN ? RETURN
              : event == trace::EV_PROLOG ? PROLOG
              : event == trace::EV_EPILOG ? EPILOG
              : event == trace::EV_INIT   ? INIT
                                          : OTHER;
    Cell result;
    return on_event<true>(fn, *known, e, value ? *value : NONE, ref ? *ref : NONE, result);
}

}  // namespace

VYX_COMPILED_BODY(profiler_body, "system/tools/profiler", "library/tools/profiler.vyx",
                  "event [word!] code [any-block! none!] offset [integer!] value [any-type!] ref [any-type!] "
                  "frame [pair!]") {
    static Known made;
    known = &made;
    const Cell* args = stack::arguments;
    // The event by its word's symbol, then by the canonical one.
    int32_t spelling = word::symbol_of(args);
    int event = 0;
    while (event < OTHER && made.spelled[event] != spelling) event++;
    if (event == OTHER) {
        int32_t s = symbol::resolve(spelling);
        event = 0;
        while (event < OTHER && made.canonical[event] != s) event++;
    }
    const Cell value = args[3], ref = args[4];
    Cell result;
    if (!on_event<false>(fn, made, Event(event), value, ref, result)) return false;
    stack::store_result_only(&result);
    return true;
}

const compiled::ListenerRow profiler_listener{profiler_body, listen};

}  // namespace vyx::profiler
