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
#include "datatypes/function.h"
#include "datatypes/registry.h"
#include "datatypes/simple.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/compiled.h"
#include "evaluator/trace.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/platform/platform.h"
#include "runtime/stack.h"

namespace vyx::profiler {

namespace {

constexpr Cell NONE{TYPE_NONE, 0, 0, 0};

// The moment read last (unset before the first reading).
Cell last_read{TYPE_UNSET, 0, 0, 0};

Cell now_precise() {
    double seconds;
    int32_t offset;
    platform::read_epoch(true, false, seconds, offset);
    Cell d{TYPE_UNSET, 0, 0, 0};
    date::make_from_epoch(&d, seconds, offset);
    last_read = d;
    return d;
}

// Whether the call of `fn` (a call event's value) reaches its body's prolog
// before anything else runs: a function with a Vyx body of the traced code,
// run by the interpreter with tracing as it is. The start its call writes
// is then set again by the prolog before anything could read it, and the
// clock is not read for it: the moment read last stands in.
bool prolog_follows(const Cell& fn) {
    if (type_of(&fn) != TYPE_FUNCTION || (fn.header & function::FLAGS_OWN_ROAD) || !(trace::mask & trace::EV_PROLOG) ||
        type_of(&last_read) != TYPE_DATE)
        return false;
    const Cell* body = function::more(&fn) + function::MORE_BODY;
    return type_of(body) == TYPE_BLOCK && !trace::is_library(body->data2);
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
[[gnu::always_inline]] inline int64_t record_of(const Cell& records, const Cell& name) {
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
    Cell series = records, value = name;
    const Cell* found = find(&series, &value, nullptr, true, false, false, false, nullptr, &skip, false, false,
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

// Where an event's handling reads the profiler's state: the value cells of
// `profiling` and `fun-stk` in the profiler's home, and for a call the one
// of options/profile/types (null when the path reads no value there).
struct Places {
    Cell* profiling;
    Cell* fun_stk;
    Cell* types;
};

// The places as the body's words and paths find them; false when the body
// is not bound as the profiler's own.
bool places_of(const Cell* fn, Known& k, Event event, Places& at) {
    Node home = compiled::home_kept(fn, k.profiling.symbol(), k.kept);
    if (!home) return false;
    at.profiling = k.profiling.in(home);
    at.fun_stk = k.fun_stk.in(home);
    at.types = nullptr;
    if (event == CALL) {
        // options/profile/types, as the path reads it
        Cell* options = k.options.in(home);
        if (!options || type_of(options) != TYPE_OBJECT) return false;
        Cell* profile = k.profile.in(options->data1);
        if (!profile || type_of(profile) != TYPE_OBJECT) return false;
        at.types = k.types.in(profile->data1);
    }
    return true;
}

// What an event does to the profiler's blocks, as the Vyx body does it; the
// value of the body (the block changed or the time read) in `result`. False,
// having changed nothing, for what is left to the Vyx body. With `at_once`
// (the listener) also false for anything a program could see the call of:
// a change to a block an object watches, a block that would have to grow
// (the allocation may collect), a record to make, a count to look up with
// find, the init.
template <bool at_once>
[[gnu::always_inline]] inline bool on_event(const Places& at, Event event, const Cell& value, const Cell& ref,
                                            Cell& result) {
    // (a prolog or an epilog reads fun-stk alone)
    auto at_head = [](const Cell* c) { return c && type_of(c) == TYPE_BLOCK && c->data1 == 0; };
    bool both = event != PROLOG && event != EPILOG;
    if (!at_head(at.fun_stk) || (both && !at_head(at.profiling))) return false;
    const Cell stk = *at.fun_stk, profiling = both ? *at.profiling : NONE;
    result = NONE;

    if (event == CALL) {
        const Cell* types = at.types;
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
                append_three(stk, ref, prolog_follows(value) ? last_read : now_precise(), NONE);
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
        SeriesBuffer* sb = node_buffer(stk.data2);
        uint32_t n = (sb->tail - sb->offset) >> 4;
        if (n) {
            if (at_once && ((sb->flags & series_flag::OWNED) || watched(profiling))) return false;
            uint32_t open = n >= 3 ? n - 3 : 0;
            const Cell* cells = sb->read_cells();
            Cell start = open + 1 < n ? cells[open + 1] : NONE;
            if (truthy(start)) {
                Cell end = open + 2 < n ? cells[open + 2] : NONE;
                if (type_of(&start) != TYPE_DATE) return false;
                if (truthy(end) && type_of(&end) != TYPE_DATE) return false;
                int64_t record = record_of<at_once>(profiling, cells[open]);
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
                sb->tail = sb->offset + (open << 4);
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
        last_read = Cell{TYPE_UNSET, 0, 0, 0};
        clear_from(profiling, 0);
        clear_from(stk, 0);
        result = stk;
    }
    return true;
}

// What the listener reads at every event, kept while no buffer has moved,
// no collection has run and the handler is the same function: the cell of
// the body's word that finds the home, the places, and the contexts of
// options and options/profile (whose cells are then where they were).
struct Kept {
    uint64_t moved = 0;
    uint32_t cycles = 0;
    Node record = 0;  // 0: nothing kept
    const SeriesBuffer* word_buffer = nullptr;
    uint32_t word_index = 0;
    int32_t spelling = 0;
    Node home = 0;
    Cell* profiling = nullptr;
    Cell* fun_stk = nullptr;
    Cell* options = nullptr;
    Node options_ctx = 0;
    Cell* profile = nullptr;
    Node profile_ctx = 0;
    Cell* types = nullptr;
};
Kept kept;

// Reads the places anew and keeps them; false when one of them cannot be
// kept (a context whose values live on the stack, a path that reads no
// object).
[[gnu::noinline]] bool keep_places(const Cell* fn, Known& k) {
    kept.record = 0;
    Places at;
    if (!places_of(fn, k, CALL, at) || !at.profiling || !at.fun_stk || !at.types) return false;
    const compiled::Home& h = k.kept;
    if (!h.buffer || h.record != fn->data3) return false;
    // Field::in keeps no cell of a context on the stack: its slot is null.
    if (k.profiling.slot != at.profiling || k.fun_stk.slot != at.fun_stk || !k.options.slot || !k.profile.slot ||
        k.types.slot != at.types)
        return false;
    kept = Kept{buffers_moved, collector::cycles, fn->data3, h.buffer, h.index, h.spelling,
                k.profiling.ctx, at.profiling, at.fun_stk, k.options.slot, k.profile.ctx, k.profile.slot,
                k.types.ctx, at.types};
    return true;
}

// An event as the trace gives it, when nothing could see the handler's
// call (see on_event).
[[gnu::flatten]] bool listen(const Cell* fn, uint32_t event, const Cell* ref, const Cell* value) {
    if (!known) return false;
    if (kept.moved != buffers_moved || kept.cycles != collector::cycles || kept.record != fn->data3) [[unlikely]] {
        if (!keep_places(fn, *known)) return false;
    }
    // The body's word still names the home, options and options/profile the
    // same objects.
    const SeriesBuffer* b = kept.word_buffer;
    const Cell* w = b->read_cells() + kept.word_index;
    if (kept.word_index >= (b->tail - b->offset) >> 4 || type_of(w) != TYPE_WORD ||
        int32_t(w->data2) != kept.spelling || w->data1 != kept.home)
        return false;
    Places at{kept.profiling, kept.fun_stk, nullptr};
    Event e;
    switch (event) {
    case trace::EV_CALL:
        e = CALL;
        if (type_of(kept.options) != TYPE_OBJECT || kept.options->data1 != kept.options_ctx ||
            type_of(kept.profile) != TYPE_OBJECT || kept.profile->data1 != kept.profile_ctx)
            return false;
        at.types = kept.types;
        break;
    case trace::EV_RETURN: e = RETURN; break;
    case trace::EV_PROLOG: e = PROLOG; break;
    case trace::EV_EPILOG: e = EPILOG; break;
    default: return false;
    }
    Cell result;
    return on_event<true>(at, e, value ? *value : NONE, ref ? *ref : NONE, result);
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
    Places at;
    Cell result;
    if (!places_of(fn, made, Event(event), at) || !on_event<false>(at, Event(event), value, ref, result)) return false;
    stack::store_result_only(&result);
    return true;
}

const compiled::ListenerRow profiler_listener{profiler_body, listen};

}  // namespace vyx::profiler
