// The compiled body of system/tools/profiler (profiler.vyx): the handler that
// counts the calls of a profiled run and sums their times, run at every call,
// return, prolog and epilog of it. It works on the same `profiling` and
// `fun-stk` blocks with the series actions the Vyx body calls, and makes the
// moments `now/precise` makes, read from the processor's counter
// (platform::read_epoch_ticked). What it does not take goes to the Vyx body, so
// that it is done, or fails, as written there: an anonymous function's call
// (whose running number lives in the Vyx body), blocks or options that are
// not as the profiler leaves them, a count at the integer limit, a triple or
// record that does not hold what the profiler put there.
#include <cstdint>
#include <cstring>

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

// Between the return of the last call a body makes and its epilog, the
// evaluator calls nothing: it fetches words and values. The epilog then
// takes the moment the return read (the clock is read once for the two).
// `shared_after` is the trace's delivery count right after the return that
// read the moment read last (0 when another event read it).
uint64_t shared_after = 0;

// From a body's prolog to the next event the evaluator walks the body and
// calls nothing (a call is that next event): a call heard right after a
// prolog that read the clock starts at the prolog's moment, the clock read
// once for the two. `started_after` is the trace's delivery count right
// after such a prolog (0 when none).
uint64_t started_after = 0;

// The day and the whole seconds taken off to reach the time of day, the same
// for every reading within one second of the clock and one zone: kept from
// the date made for the second read last, as `now` keeps them.
struct Second {
    int64_t second = -1;
    int32_t offset = 0;
    uint32_t packed = 0;
    double taken = 0;
};
Second second_read;

Cell now_precise() {
    double seconds;
    int32_t offset;
    platform::read_epoch_ticked(seconds, offset);
    Cell d{TYPE_UNSET, 0, 0, 0};
    int64_t second = seconds >= 0 && seconds < 1e15 ? int64_t(seconds) : -1;
    const Second& kept = second_read;
    if (second >= 0 && second == kept.second && offset == kept.offset) [[likely]] {
        set_cell_type(&d, TYPE_DATE);
        d.data1 = kept.packed;
        set_cell_float(&d, seconds - kept.taken);
    } else {
        date::make_from_epoch_anew(&d, seconds, offset, second);
        second_read = Second{second, offset, d.data1, seconds - date::seconds(&d)};
    }
    last_read = d;
    shared_after = 0;
    return d;
}

// The moment a return reads in the listener, which an epilog right after it
// takes (see shared_after).
Cell now_at_return() {
    Cell d = now_precise();
    shared_after = trace::delivered + 1;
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
// tail (a path's pick). A read: the buffer's flags stay.
[[gnu::always_inline]] inline Cell pick(const Cell& block, uint32_t at) {
    const SeriesBuffer* b = node_buffer(block.data2);
    return at < (b->tail - b->offset) >> 4 ? b->read_cells()[at] : NONE;
}

[[gnu::always_inline]] inline bool truthy(const Cell& c) { return logic::truth(&c); }

// SeriesBuffer::cells_for_write, in place: the listener writes a few cells at
// every event.
[[gnu::always_inline]] inline Cell* cells_to_write(SeriesBuffer* b, uint32_t first, uint32_t count) {
    uint32_t from = b->offset + (first << 4);
    return reinterpret_cast<Cell*>(b->data_range(from, from + (count << 4)) + from);
}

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
        *cells_to_write(node_buffer(series.data2), at, 1) = value;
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
    Cell* cells = cells_to_write(buffer, (buffer->tail - buffer->offset) >> 4, 3);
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

// Where names stand among the records, for the listener: for a word's
// spelling, the position record_of finds. Kept while the records are the
// cells of the same buffer, with the same head and tail, that nothing has
// written to since (READ_KEPT, which every writable access clears: the
// listener's own writes of a count or a time, which leave every name where
// it was, set it again).
struct Positions {
    SeriesBuffer* buffer = nullptr;
    uint64_t extent = 0;
    int32_t spelled[32] = {};
    uint32_t at[32] = {};
};
Positions positions;

[[gnu::always_inline]] inline uint64_t extent_of(const SeriesBuffer* b) {
    return uint64_t(b->offset) | uint64_t(b->tail) << 32;
}

// record_of for the listener: the kept position of a word's record, else
// found and kept.
[[gnu::always_inline]] inline int64_t record_kept(const Cell& records, const Cell& name) {
    if (type_of(&name) != TYPE_WORD) return record_of<true>(records, name);
    SeriesBuffer* b = node_buffer(records.data2);
    Positions& p = positions;
    if (b != p.buffer || !(b->flags & series_flag::READ_KEPT) || extent_of(b) != p.extent) [[unlikely]] {
        p = Positions{b, extent_of(b)};
        b->flags |= series_flag::READ_KEPT;
    }
    int32_t s = word::symbol_of(&name);
    uint32_t h = uint32_t(s) & 31;
    if (p.spelled[h] == s) [[likely]]
        return p.at[h];
    int64_t record = record_of<true>(records, name);
    if (record >= 0) {
        p.spelled[h] = s;
        p.at[h] = uint32_t(record);
    }
    return record;
}

// A count or a time written in a record by the listener, the names left as
// they were: the positions kept hold.
[[gnu::always_inline]] inline void poke_kept(const Cell& records, uint32_t at, Cell value) {
    SeriesBuffer* b = node_buffer(records.data2);
    *cells_to_write(b, at, 1) = value;
    b->flags |= series_flag::READ_KEPT;
}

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
// find, the init. Both blocks are at their heads.

// A call, `recorded` when its value's datatype is among the types.
template <bool at_once>
[[gnu::always_inline]] inline bool on_call(const Cell& stk, const Cell& profiling, bool recorded, const Cell& value,
                                           const Cell& ref, Cell& result) {
    if (recorded) {
        if (is_any_function(type_of(&ref))) return false;
        int64_t record = at_once ? record_kept(profiling, ref) : record_of<false>(profiling, ref);
        if (at_once && (record < 0 || watched(profiling) || watched(stk) || !room_for(stk, 3))) return false;
        if (record >= 0) {
            Cell count = pick(profiling, uint32_t(record) + 1);
            if (type_of(&count) != TYPE_INTEGER || int32_t(count.data2) == INT32_MAX) return false;
            Cell more{TYPE_INTEGER, 0, count.data2 + 1, 0};
            if (at_once)
                poke_kept(profiling, uint32_t(record) + 1, more);
            else
                poke(profiling, uint32_t(record) + 1, more);
        } else {
            append(profiling, ref);
            append_count_time(profiling);
        }
        if (at_once) {
            bool shared = started_after == trace::delivered || prolog_follows(value);
            append_three(stk, ref, shared ? last_read : now_precise(), NONE);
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
    return true;
}

template <bool at_once>
[[gnu::always_inline]] inline bool on_return(const Cell& stk, const Cell& profiling, Cell& result) {
    result = NONE;
    SeriesBuffer* sb = node_buffer(stk.data2);
    uint32_t n = (sb->tail - sb->offset) >> 4;
    if (!n) return true;
    if (at_once && (sb->flags & series_flag::OWNED)) return false;
    uint32_t open = n >= 3 ? n - 3 : 0;
    const Cell* cells = sb->read_cells();
    Cell start = open + 1 < n ? cells[open + 1] : NONE;
    if (truthy(start)) {
        if (at_once && watched(profiling)) return false;
        Cell end = open + 2 < n ? cells[open + 2] : NONE;
        if (type_of(&start) != TYPE_DATE) return false;
        if (truthy(end) && type_of(&end) != TYPE_DATE) return false;
        int64_t record = at_once ? record_kept(profiling, cells[open]) : record_of<false>(profiling, cells[open]);
        if (record < 0) return false;
        Cell sum = pick(profiling, uint32_t(record) + 2);
        if (uint32_t(record) + 2 >= blk::size(profiling.data2) ||
            (type_of(&sum) != TYPE_INTEGER && type_of(&sum) != TYPE_TIME))
            return false;
        if (!truthy(end)) end = at_once ? now_at_return() : now_precise();
        // difference end start, then the sum as `+` adds times
        int64_t days = end.data1 == start.data1 ? 0 : date::to_days(end.data1) - date::to_days(start.data1);
        double took = double(days) * 86400.0 + (date::seconds(&end) - date::seconds(&start));
        if (type_of(&sum) == TYPE_TIME) took = cell_float(&sum) + took;
        Cell total{TYPE_NONE, 0, 0, 0};
        time::make_at(took, &total);
        if (at_once)
            poke_kept(profiling, uint32_t(record) + 2, total);
        else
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
    return true;
}

// A prolog (a body begins) or an epilog (it ends).
template <bool at_once>
[[gnu::always_inline]] inline bool on_edge(const Cell& stk, bool prolog, Cell& result) {
    result = NONE;
    int64_t open = open_triple(stk);
    if (open < 0) return true;
    uint32_t at = uint32_t(open) + (prolog ? 1 : 2);
    if (at >= blk::size(stk.data2)) return false;
    if (at_once && watched(stk)) return false;
    result = at_once && !prolog && shared_after == trace::delivered ? last_read : now_precise();
    poke(stk, at, result);
    return true;
}

// The body's handling of an event.
bool on_event(const Places& at, Event event, const Cell& value, const Cell& ref, Cell& result) {
    // (a prolog or an epilog reads fun-stk alone)
    auto at_head = [](const Cell* c) { return c && type_of(c) == TYPE_BLOCK && c->data1 == 0; };
    bool both = event != PROLOG && event != EPILOG;
    if (!at_head(at.fun_stk) || (both && !at_head(at.profiling))) return false;
    const Cell stk = *at.fun_stk, profiling = both ? *at.profiling : NONE;
    result = NONE;
    switch (event) {
    case CALL: {
        const Cell* types = at.types;
        if (!types) return false;
        bool recorded = type_of(types) == TYPE_TYPESET && typeset::has(types, type_of(&value));
        return on_call<false>(stk, profiling, recorded, value, ref, result);
    }
    case RETURN: return on_return<false>(stk, profiling, result);
    case PROLOG:
    case EPILOG: return on_edge<false>(stk, event == PROLOG, result);
    case INIT:
        last_read = Cell{TYPE_UNSET, 0, 0, 0};
        shared_after = started_after = 0;
        clear_from(profiling, 0);
        clear_from(stk, 0);
        result = stk;
        return true;
    default: return true;
    }
}

// What the listener reads at every event, kept while no buffer has moved and
// no collection has run (the pointers then hold) and the handler is the same
// function: the places, each with the cell found there (an event whose
// places hold other cells reads them anew), and the buffer holding the
// body's word that finds the home, which READ_KEPT tells unchanged.
struct Kept {
    uint64_t stamp = ~uint64_t(0);  // buffers_moved + collector::cycles when kept
    Node record = 0;                // 0: nothing kept
    SeriesBuffer* body = nullptr;
    Cell* profiling = nullptr;
    Cell* fun_stk = nullptr;
    Cell* options = nullptr;
    Cell* profile = nullptr;
    Cell* types = nullptr;
    Cell was[5] = {};  // profiling, fun-stk, options, profile, types
    uint64_t recorded = 0;  // the datatypes in types (none when it is no typeset)
};
Kept kept;

[[gnu::always_inline]] inline uint64_t stamp_now() { return buffers_moved + collector::cycles; }

[[gnu::always_inline]] inline bool same(const Cell* c, const Cell& was) {
    uint64_t a[2], b[2];
    std::memcpy(a, c, 16);
    std::memcpy(b, &was, 16);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
}

// Reads the places anew and keeps them; false when one of them cannot be
// kept (a context whose values live on the stack, a path that reads no
// object, a block not at its head).
[[gnu::noinline]] bool keep_places(const Cell* fn, Known& k) {
    kept.record = 0;
    positions = Positions{};
    Places at;
    if (!places_of(fn, k, CALL, at) || !at.profiling || !at.fun_stk || !at.types) return false;
    const compiled::Home& h = k.kept;
    if (!h.buffer || h.record != fn->data3) return false;
    // Field::in keeps no cell of a context on the stack: its slot is null.
    if (k.profiling.slot != at.profiling || k.fun_stk.slot != at.fun_stk || !k.options.slot || !k.profile.slot ||
        k.types.slot != at.types)
        return false;
    auto at_head = [](const Cell* c) { return type_of(c) == TYPE_BLOCK && c->data1 == 0; };
    if (!at_head(at.profiling) || !at_head(at.fun_stk)) return false;
    uint64_t recorded = 0;
    if (type_of(at.types) == TYPE_TYPESET)
        for (int t = 0; t < 64; t++)
            if (typeset::has(at.types, t)) recorded |= uint64_t(1) << t;
    SeriesBuffer* body = const_cast<SeriesBuffer*>(h.buffer);
    body->flags |= series_flag::READ_KEPT;
    kept = Kept{stamp_now(), fn->data3, body, at.profiling, at.fun_stk, k.options.slot, k.profile.slot, at.types,
                {*at.profiling, *at.fun_stk, *k.options.slot, *k.profile.slot, *at.types}, recorded};
    return true;
}

// Whether what an event reads is where it was: the body's word unchanged,
// the places holding the cells they held (the open calls always, the
// records with `records`, the options and types with `options`); else read
// anew.
[[gnu::always_inline]] inline bool held(const Cell* fn, bool records, bool options) {
    const Kept& k = kept;
    if (k.record == fn->data3 && k.stamp == stamp_now() && (k.body->flags & series_flag::READ_KEPT) &&
        same(k.fun_stk, k.was[1]) && (!records || same(k.profiling, k.was[0])) &&
        (!options || (same(k.options, k.was[2]) && same(k.profile, k.was[3]) && same(k.types, k.was[4]))))
        [[likely]]
        return true;
    return known && keep_places(fn, *known);
}

// The event being listened to, as the trace delivered it: handed on whole
// when the listener leaves it (nothing delivers another in between).
struct Heard {
    uint32_t event;
    Node code;
    uint32_t position;
    const Cell* ref;
    const Cell* value;
};
Heard heard;

[[gnu::noinline]] void hand_on_heard() {
    const Heard h = heard;
    trace::hand_on(h.event, h.code, h.position, h.ref, h.value);
}

// An event taken when nothing could see the handler's call (see on_call),
// else handed on to the call: one function an event, each as short as its
// work.
template <Event e>
[[gnu::noinline]] void listen_to(const Cell* ref, const Cell* value) {
    const Cell* fn = &trace::installed;
    Cell result;
    bool taken;
    if constexpr (e == CALL) {
        // (a call not recorded reads no record)
        const Cell v = value ? *value : NONE, r = ref ? *ref : NONE;
        taken = held(fn, false, true);
        bool recorded = taken && (kept.recorded >> type_of(&v) & 1);
        if (recorded && !same(kept.profiling, kept.was[0])) {
            taken = keep_places(fn, *known);
            recorded = taken && (kept.recorded >> type_of(&v) & 1);
        }
        if (taken) taken = on_call<true>(*kept.fun_stk, *kept.profiling, recorded, v, r, result);
    } else if constexpr (e == RETURN) {
        taken = held(fn, true, false) && on_return<true>(*kept.fun_stk, *kept.profiling, result);
    } else {
        taken = held(fn, false, false) && on_edge<true>(*kept.fun_stk, e == PROLOG, result);
    }
    if (taken) [[likely]] {
        trace::delivered++;
        if constexpr (e == PROLOG) started_after = type_of(&result) == TYPE_DATE ? trace::delivered : 0;
        return;
    }
    hand_on_heard();
}

// (the handler's spec admits any value and reference: trace::admitted
// holds for every event)
void listen(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value) {
    if (!trace::deliverable(code)) return;
    if (!stack::thrown) [[likely]] {
        heard = Heard{event, code, position, ref, value};
        switch (event) {
        case trace::EV_CALL: return listen_to<CALL>(ref, value);
        case trace::EV_RETURN: return listen_to<RETURN>(ref, value);
        case trace::EV_PROLOG: return listen_to<PROLOG>(ref, value);
        case trace::EV_EPILOG: return listen_to<EPILOG>(ref, value);
        default: break;
        }
    }
    trace::hand_on(event, code, position, ref, value);
}

// A body's own call with its prolog (`opening`), or its epilog with its own
// return, taken as listen_to takes the two in turn, or left whole: the own
// call is never recorded (its value is none), the prolog and the epilog
// change only the open triple below it, and its own triple (start none)
// goes at once on the return.
bool listen_pair(bool opening, const Cell* fn) {
    if (!trace::deliverable(0) || stack::thrown) return false;
    const Cell* handler = &trace::installed;
    if (!held(handler, !opening, opening) || (opening && (kept.recorded >> TYPE_NONE & 1))) return false;
    const Cell stk = *kept.fun_stk;
    if (watched(stk)) return false;
    Cell result;
    if (opening) {
        if (!room_for(stk, 3)) return false;
        append_three(stk, NONE, NONE, NONE);
        on_edge<true>(stk, true, result);
        trace::delivered += 2;
        started_after = type_of(&result) == TYPE_DATE ? trace::delivered : 0;
        return true;
    } else {
        SeriesBuffer* sb = node_buffer(stk.data2);
        uint32_t n = (sb->tail - sb->offset) >> 4;
        // a triple of the own call, whose return reads no record
        if (n < 3 || truthy(sb->read_cells()[n - 2])) return false;
        if (!on_edge<true>(stk, false, result)) return false;
        sb->tail = sb->offset + ((n - 3) << 4);
    }
    trace::delivered += 2;
    return true;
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
    if (!places_of(fn, made, Event(event), at) || !on_event(at, Event(event), value, ref, result)) return false;
    stack::store_result_only(&result);
    return true;
}

const compiled::ListenerRow profiler_listener{profiler_body, listen, listen_pair};

}  // namespace vyx::profiler
