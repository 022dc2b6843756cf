// The compiled bodies of the trace collector (tracers.vyx: `data/collector`
// and the helpers it calls at every event, `remember`, `report`,
// `save-level`, `unroll-level`, `free/get`, `free/put`, `mold-part`) and of
// the inspector's `inspect`, which prints a line for each step.
//
// The collector hears every event of a trace: its Vyx body costs far more
// than the evaluation it watches. These bodies keep the same state in the
// same blocks (the collector's fields, the free list), mold values as the Vyx
// body molds them and print the same lines through `emit`. What they do not
// take goes to the Vyx body before anything is changed: `/debug` (whose
// dump lines the Vyx body prints), a helper or field a program replaced
// (a helper is called as the Vyx body calls it only when it is the
// library's own, see compiled::carries), state that is not as the collector
// leaves it, a report with a header line or with `/all`.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/bitset.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/pair.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/arg_frame.h"
#include "evaluator/call.h"
#include "evaluator/compiled.h"
#include "evaluator/native_table.h"
#include "evaluator/trace.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/output.h"
#include "runtime/stack.h"

namespace vyx::tracers {

bool mold_part_body(const Cell* fn);
bool free_get_body(const Cell* fn);
bool free_put_body(const Cell* fn);
bool remember_body(const Cell* fn);
bool report_body(const Cell* fn);
bool save_level_body(const Cell* fn);
bool unroll_level_body(const Cell* fn);
bool inspect_body(const Cell* fn);

namespace {

constexpr Cell NONE{TYPE_NONE, 0, 0, 0};
using compiled::Field;

bool truthy(const Cell* c) { return c && logic::truth(c); }
bool is_type(const Cell* c, int t) { return c && type_of(c) == t; }

// The call's first `n` arguments copied to the top of the stack: the series
// actions called below leave their results in the call's first cell.
Cell* own_arguments(uint32_t n) {
    Cell* copy = stack::top;
    for (uint32_t k = 0; k < n; k++) stack::push(stack::arguments + k);
    return copy;
}

// The answers of a search of a block's cells that reads nothing else (a
// find of a word or of a series' identity), kept while the cells are as
// they were: a copy of them is the stamp.
struct KeptAnswers {
    Node node = 0;
    uint32_t index = 0;
    std::vector<Cell> cells;
    std::vector<std::pair<uint64_t, bool>> answers;

    // Whether the cells were compared since the collector's state was last
    // checked in full: until then, a block of the same node and index may
    // still hold other cells.
    bool compared = false;

    // The answers go when the block is another or its cells changed (cells
    // that cannot have changed while `trusted`, once compared).
    void stamp(const Cell& block, bool trusted) {
        if (trusted && compared && block.data2 == node && block.data1 == index) return;
        compared = true;
        uint32_t n = blk::size(block.data2);
        const Cell* now = node_buffer(block.data2)->read_cells();
        if (block.data2 == node && block.data1 == index && n == cells.size() && same_cells(now, cells.data(), n))
            return;
        node = block.data2;
        index = block.data1;
        cells.assign(now, now + n);
        forget();
    }
    // Each answer's place in `answers`, by its key in a small table (-1
    // none): an event asks without going through the list.
    static constexpr uint32_t WAYS = 32;
    int16_t place[WAYS];
    KeptAnswers() { forget(); }
    static uint32_t way(uint64_t key) { return uint32_t(key ^ (key >> 32)) % WAYS; }
    void forget() {
        answers.clear();
        for (int16_t& p : place) p = -1;
    }
    const bool* kept(uint64_t key) const {
        int16_t at = place[way(key)];
        if (at >= 0 && answers[size_t(at)].first == key) return &answers[size_t(at)].second;
        for (const auto& a : answers)
            if (a.first == key) return &a.second;
        return nullptr;
    }
    void keep(uint64_t key, bool answer) {
        if (answers.size() < 0x7FFF) place[way(key)] = int16_t(answers.size());
        answers.emplace_back(key, answer);
    }
    static bool same_cells(const Cell* a, const Cell* b, uint32_t n) {
        return std::memcmp(a, b, n * sizeof(Cell)) == 0;
    }
};

constexpr int32_t NO_SET = INT32_MAX;

// The collector's state as a check found it as built (data_as_built), with
// the cells of its three objects (the collector's, the tracers', the free
// list's) as they were then, and as the bodies set them since. While every
// cell is what it was, no other hand set a field or replaced a helper, and
// the check holds without being made again: what an event then checks is
// only what it reads of the blocks, which other hands may change in place.
//
// Comparing the cells is itself most of an event's work, and between most
// pairs of events nothing but the evaluator runs: another hand can change
// the state only by running code, which the traced code does by a call (a
// `call` event comes first), by setting a word or a path (a `set` event
// comes first), or through an error, throw or catch; and the bodies themselves run other code when
// they call out (a report function or printer a program gave, a handler of
// a watched object). So the state is taken as it was left when the
// collector hears the event right after the last one it finished (the
// tracers' count of deliveries one above the one it saw), that one was none
// of those, and its body called nothing: the event is `trusted`.
struct Checked {
    Node homes[3] = {0, 0, 0};
    std::vector<Cell> cells[3];
    bool inspect_callable = false;  // `inspect` is called as the report calls it
    bool inspect_own = false;       // it is the library's inspect
    // The delivery the collector last finished, whether another hand may
    // have run since, whether the event under way called out, and whether
    // it is trusted.
    uint64_t serial = 0;
    Node record = 0;             // the collector function's (its record node)
    int32_t set_below = NO_SET;  // the lowest frame of a set under way
    bool dirty = true;
    bool called_out = false;
    bool finished = false;  // the last event was done to its end
    bool quiet = false;     // and no other code may run after it
    bool trusted = false;
    bool plain_data = false;  // the collector's object has no handler to run when set
    struct Marks {
        bool dirty, called_out, finished, quiet, trusted;
    };
    Marks marks() const { return {dirty, called_out, finished, quiet, trusted}; }
    void set_marks(const Marks& m) {
        dirty = m.dirty, called_out = m.called_out, finished = m.finished, quiet = m.quiet, trusted = m.trusted;
    }
    // What the event filter answered for each event word (by its symbol),
    // and the scope filter for each block (by its type and series).
    KeptAnswers filter, scope;
    bool filter_names(const Cell& filter, const Cell& event);
    // filter_names as it last answered for the event word, while trusted
    // and the filter is the same block (a word's answer by its symbol).
    struct Answer {
        int32_t symbol = 0;
        bool names = false;
    };
    Answer answers[16];
    Node answered_filter = 0;
    uint32_t answered_index = 0;
    bool filter_answer(const Cell& filter, const Cell& event) {
        uint32_t symbol = event.data2;
        Answer& a = answers[symbol & 15];
        if (trusted && filter.data2 == answered_filter && filter.data1 == answered_index && a.symbol == int32_t(symbol))
            return a.names;
        if (!trusted || filter.data2 != answered_filter || filter.data1 != answered_index) {
            for (Answer& any : answers) any = Answer{};
            answered_filter = filter.data2;
            answered_index = filter.data1;
        }
        bool names = filter_names(filter, event);
        // (only an answer filter_names keeps: a filter of words)
        if (this->filter.kept(event.data2)) a = Answer{int32_t(symbol), names};
        return names;
    }
    bool in_scope(const Cell& scope, const Cell& head, bool kept_only = false);

    // The values of a context (an object's: they live in a series).
    static const Cell* values(Node ctx) { return context::value_at(ctx, 0); }
    // The cells kept of each: from the first field the check reads to the
    // last (a context never loses a word: one it gains has no bearing).
    uint32_t first[3] = {0, 0, 0};
    bool holds(Node data) const {
        if (!data || data != homes[0]) return false;
        for (int k = 0; k < 3; k++) {
            uint32_t n = uint32_t(cells[k].size());
            if (!KeptAnswers::same_cells(values(homes[k]) + first[k], cells[k].data(), n)) return false;
        }
        return true;
    }
    void take(Node data, Node tracers, Node free);
    // A field the bodies set: the check holds on while the value is of the
    // type it had (the types data_as_built asks for).
    void note(Node ctx, int32_t index, const Cell& value) {
        if (ctx != homes[0]) return;
        uint32_t at = uint32_t(index) - first[0];  // (a field before the first wraps past the end)
        if (at >= cells[0].size()) return;
        Cell& kept = cells[0][at];
        if (type_of(&kept) != type_of(&value)) homes[0] = 0;
        kept = value;
    }
};
Checked checked;

bool find_word_in(Cell block, const Cell& word);

// The fields of each object that the check reads.
const char* const CHECKED_FIELDS[3][21] = {
    {"debug?", "inspect", "event-filter", "scope-filter", "inspect-sub-exprs?", "func-depth", "expr-depth", "path",
     "fetched", "fetched'", "pushed", "pushed'", "subexprs", "stack", "stack-period", "calls", "report", "remember",
     "save-level", "unroll-level", nullptr},
    {"mold-part", "mold-size", "opening-marker", "closing-markers", "free", nullptr},
    {"list", "get", "put", nullptr}};

void Checked::take(Node data, Node tracers, Node free) {
    Node nodes[3] = {data, tracers, free};

    for (int k = 0; k < 3; k++) {
        homes[k] = nodes[k];
        uint32_t lo = UINT32_MAX, hi = 0;
        for (const char* const* name = CHECKED_FIELDS[k]; *name; name++) {
            int32_t at = context::find_word(nodes[k], symbol::make(*name), true);
            if (at < 0) {
                homes[0] = 0;
                return;
            }
            lo = std::min(lo, uint32_t(at));
            hi = std::max(hi, uint32_t(at) + 1);
        }
        first[k] = lo;
        const Cell* v = values(nodes[k]) + lo;
        cells[k].assign(v, v + (hi - lo));
    }
}

// Whether the event filter names the event, as find_word_in answers: the
// answer kept for each event word while the filter's cells are as they were
// (a copy of them is the stamp).
bool Checked::filter_names(const Cell& block, const Cell& event) {
    filter.stamp(block, trusted);
    if (const bool* answer = filter.kept(event.data2)) return *answer;
    bool found = find_word_in(block, event);
    // A filter of other values than words is searched by find, each time.
    bool words = true;
    for (size_t k = block.data1; k < filter.cells.size(); k++) words = words && type_of(&filter.cells[k]) == TYPE_WORD;
    if (words) filter.keep(event.data2, found);
    return found;
}

// find/only/same scope head: a block of the code is one of those the scope
// holds.
// (with `kept_only`, true for a block not searched yet)
bool Checked::in_scope(const Cell& block, const Cell& head, bool kept_only) {
    scope.stamp(block, trusted);
    uint64_t key = uint64_t(type_of(&head)) << 32 | head.data2;
    if (const bool* answer = scope.kept(key)) return *answer;
    if (kept_only) return true;
    Cell s = block, h = head;
    auto find = reinterpret_cast<act::Find>(get_handler(type_of(&s), A_FIND));
    bool found =
        type_of(find(&s, &h, nullptr, true, false, true, false, nullptr, nullptr, false, false, false, false)) !=
        TYPE_NONE;
    scope.keep(key, found);
    return found;
}


// ------------------------------------------------------------ the texts to come
//
// Most texts `remember` makes are dropped unread: `expr` clears the blocks
// that hold them, and only a reported step reads its fetched texts. While
// nothing but the evaluator runs between the collector's events (see
// Checked), only a path can read those blocks (a program may hold one), so
// the text of a value whose mold never changes (an integer, a word) waits:
// its block holds the value itself in the text's place, noted here, until
// something could look. Then each waiting text is molded into a string in
// its place (settle_texts): before the collector calls out or leaves an event
// to its Vyx body, after an event any other code may follow (a call, a set,
// an error ...), after each event of a path's walk (the path picks from what
// its head names after the head's fetch), and when the trace is taken down.
// What a program reads of the blocks is the same.
// The waiting texts of one block, by their indexes (counted from the
// buffer's head), in the order they were appended: ascending, since texts
// go only at a block's tail.
struct Waiting {
    Node block = 0;
    std::vector<uint32_t> indexes;
};
// (a few blocks: those of the levels open; a slot whose block has none left
// is taken by the next)
std::vector<Waiting> waiting_texts;
uint32_t texts_waiting = 0;
// The tracers' object and the mold size the waiting texts are made with.
Node waiting_tracers = 0;
int32_t waiting_size = 0;

Waiting* waiting_in(Node block) {
    for (Waiting& w : waiting_texts)
        if (w.block == block && !w.indexes.empty()) return &w;
    return nullptr;
}

void text_waits(Node block, uint32_t index) {
    Waiting* w = waiting_in(block);
    if (!w) {
        for (Waiting& free : waiting_texts)
            if (free.indexes.empty()) {
                w = &free;
                break;
            }
        if (!w) w = &waiting_texts.emplace_back();
        w->block = block;
    }
    w->indexes.push_back(index);
    texts_waiting++;
}

// The paths being walked, by their series (an event's code), from their
// `enter` to their `exit`; one a raise left stays until the trace ends, and
// with too many no text waits.
std::vector<Node> walking_paths;
constexpr size_t MOST_PATHS = 64;
bool texts_may_wait = true;
// Whether an event's code (0: none) is a path being walked.
inline bool walked(Node code) {
    return code && !walking_paths.empty() &&
           std::find(walking_paths.begin(), walking_paths.end(), code) != walking_paths.end();
}

void settle_texts();

// The waiting texts of a block from a position on go with its cells.
inline void drop_waiting(Node block, uint32_t from) {
    if (!texts_waiting) return;
    Waiting* w = waiting_in(block);
    if (!w) return;
    while (!w->indexes.empty() && w->indexes.back() >= from) {
        w->indexes.pop_back();
        texts_waiting--;
    }
}

// Before the bodies call other code: it may change anything.
void calling_out(bool may_change = true) {
    if (may_change) checked.called_out = true, checked.trusted = false;
    settle_texts();
    compiled::own_frame();
}

// Sets an object's field as a set-word bound there does: in place when no
// handler watches the object (its key marked as set, as set_in marks it).
// Whether a set-word bound in the context sets the field in place: no
// handler watches the object.
bool sets_in_place(Node ctx) {
    const Cell* record = node_buffer(ctx)->read_cells();
    const Cell* owner = record + 1;
    return (record->header & context::KIND_MASK) == (context::KIND_OBJECT << context::KIND_SHIFT) &&
           !(type_of(owner) == TYPE_OBJECT && owner->data3);
}

// set_field's road through the object's own setting: its handler may run.
[[gnu::noinline]] void set_field_watched(Node ctx, Field& f, const Cell& value) {
    calling_out();
    Cell w = *context::key_word(ctx, uint32_t(f.index));
    w.header = (w.header & ~TYPE_MASK) | TYPE_WORD;
    w.data1 = ctx;
    w.data3 = uint32_t(f.index);
    context::set_in(&w, &value, ctx, true);
}

// (inline: the collector sets some forty fields an iteration, most in place)
[[gnu::always_inline]] inline void set_field(Node ctx, Field& f, const Cell& value) {
    Cell* slot = f.in(ctx);
    if (!slot) return;
    checked.note(ctx, f.index, value);
    // (the collector's object as its check found it while trusted)
    bool plain = checked.trusted && ctx == checked.homes[0] ? checked.plain_data : sets_in_place(ctx);
    if (f.key && plain) [[likely]] {
        replacing_value(slot);
        *slot = value;
        context::mark_set(f.key);
        return;
    }
    set_field_watched(ctx, f, value);
}

// The series actions as the Vyx bodies call them; on a block no object
// watches, done in place (the actions tell a watching object).
// Whether `calls` ends with a call still open that is not a body's own.
bool open_call_last(const Cell& calls) {
    if (type_of(&calls) != TYPE_BLOCK) return false;
    uint32_t n = blk::size(calls.data2);
    return calls.data1 < n && truthy(blk::at(calls.data2, n - 1));
}

bool plain_block(const Cell& series) {
    return type_of(&series) == TYPE_BLOCK && !(node_buffer(series.data2)->flags & series_flag::OWNED);
}
// append_value's road where the cell does not go in place: the block grows,
// or the series is watched (its object's handler may run).
[[gnu::noinline]] void append_other(Cell series, Cell value) {
    if (type_of(&series) == TYPE_BLOCK && !(node_buffer(series.data2)->flags & series_flag::OWNED)) {
        blk::append(&series, &value);
        return;
    }
    calling_out();
    auto insert = reinterpret_cast<act::Insert>(get_handler(type_of(&series), A_APPEND));
    insert(&series, &value, -1, true, 1);
}

// (inline: most appends find room in a block nothing watches, the cell
// written in place)
[[gnu::always_inline]] inline void append_value(Cell series, Cell value) {
    if (type_of(&series) == TYPE_BLOCK) {
        SeriesBuffer* b = node_buffer(series.data2);
        if (!(b->flags & series_flag::OWNED) && b->tail + 16 <= b->size) [[likely]] {
            uint32_t at = b->tail;
            *reinterpret_cast<Cell*>(b->data_range(at, at + 16) + at) = value;
            b->tail = at + 16;
            return;
        }
    }
    append_other(series, value);
}
// append_value of `n` cells in turn (at once when they all fit in place).
void append_values(Cell series, const Cell* cells, uint32_t n) {
    if (type_of(&series) == TYPE_BLOCK) {
        SeriesBuffer* b = node_buffer(series.data2);
        if (!(b->flags & series_flag::OWNED) && b->tail + 16 * n <= b->size) [[likely]] {
            uint32_t at = b->tail;
            std::memcpy(static_cast<void*>(b->data_range(at, at + 16 * n) + at), cells, size_t(n) * 16);
            b->tail = at + 16 * n;
            return;
        }
    }
    for (uint32_t k = 0; k < n; k++) append_value(series, cells[k]);
}

// Whether a block takes `n` more cells in place: nothing watches it, and
// its buffer has room (the append allocates nothing).
bool room_in(const Cell& b, uint32_t n = 1) {
    if (!plain_block(b)) return false;
    const SeriesBuffer* buffer = node_buffer(b.data2);
    return buffer->tail + 16 * n <= buffer->size;
}

// (`texts`: the block may hold texts that wait)
void clear_series(Cell series, bool texts = true) {
    if (plain_block(series)) {
        if (texts) drop_waiting(series.data2, series.data1);
        blk::set_length(&series, series.data1);
        return;
    }
    calling_out();
    auto clear = reinterpret_cast<act::Clear>(get_handler(type_of(&series), A_CLEAR));
    clear(&series);
}
uint32_t length_of(const Cell& s) {
    uint32_t n = blk::size(s.data2);
    return s.data1 < n ? n - s.data1 : 0;
}
Cell at_index(Cell s, uint32_t index) {
    s.data1 = index;
    return s;
}

// ------------------------------------------------------------ the scratch text

// What the bodies mold only to read it (a value's text before it is cut, a
// report line) is written into one string made once and kept in the root
// block, not into a new one each time: at every event that would be a
// string made and dropped. Only what a block keeps (remember's texts) or a
// program is handed becomes a string of its own. The string is found again
// through the root block's cell, so a runtime started afresh makes another.
Node scratch_node = 0;
uint32_t scratch_at = 0;

Cell scratch_text() {
    Node root = root_block.data2;
    if (scratch_node && scratch_at < blk::size(root)) {
        const Cell* kept = blk::at(root, scratch_at);
        if (type_of(kept) == TYPE_STRING && kept->data2 == scratch_node) {
            Cell s{TYPE_STRING, 0, scratch_node, 0};
            string::clear(&s);
            return s;
        }
    }
    Cell* slot = string::push(128);
    Cell s = *slot;
    context::keep_in_root(slot);
    stack::top = slot;
    scratch_node = s.data2;
    scratch_at = blk::size(root_block.data2) - 1;
    return s;
}

// The characters of a string from its index, into `out`.
void chars_into(const Cell* s, std::u32string& out) {
    out.clear();
    SeriesBuffer* b = node_buffer(s->data2);
    uint32_t n = b->length(), unit = b->unit();
    const uint8_t* p = b->read_data();
    for (uint32_t k = s->data1; k < n; k++) out.push_back(string::get_char(p + k * unit, unit));
}

// mold/flat/part (with /only) into the scratch string.
Cell mold_flat(const Cell* value, int limit, bool only) {
    Cell text = scratch_text();
    if (limit < 1) return text;
    Cell v = *value;
    auto mold = reinterpret_cast<act::Mold>(actions::get_action(type_of(&v), &v, A_MOLD));
    mold(&v, &text, only, false, true, limit, 0);
    SeriesBuffer* b = node_buffer(text.data2);
    uint32_t max = b->offset + uint32_t(limit) * b->unit();
    if (b->tail > max) b->tail = max;
    return text;
}

// A new string of a string's characters (the scratch's), of its unit.
Cell* push_copy(const Cell& text) {
    SeriesBuffer* b = node_buffer(text.data2);
    uint32_t n = b->length(), unit = b->unit();
    Cell* copy = stack::push_slot();
    copy->header = TYPE_UNSET;
    string::make_at(copy, n ? n : 1, unit);
    b = node_buffer(text.data2);  // (the allocation may have moved it)
    SeriesBuffer* to = node_buffer(copy->data2);
    std::memcpy(to->tail_ptr(), b->read_data() + b->offset, size_t(n) * unit);
    to->tail += n * unit;
    return copy;
}

// Writes the characters at the string's tail (one byte each when they are
// all ASCII, as a unit-1 string takes them).
void write_chars(Cell s, const std::u32string& text) {
    SeriesBuffer* b = node_buffer(s.data2);
    uint32_t n = uint32_t(text.size());
    if (b->unit() == 1 && b->tail + n <= b->size) {
        uint8_t* at = b->tail_ptr();
        const char32_t* from = text.data();
        char32_t any = 0;
        for (uint32_t k = 0; k < n; k++) any |= from[k];
        for (uint32_t k = 0; k < n; k++) at[k] = uint8_t(from[k]);
        if (any < 0x80) {
            b->tail += n;
            return;
        }
    }
    for (char32_t c : text) b = string::append_char(b, uint32_t(c));
}

Cell* push_text(const std::u32string& text) {
    Cell* s = string::push(uint32_t(text.size()));
    write_chars(*s, text);
    return s;
}

// ------------------------------------------------------------ the homes

// The tracers' object (mold-part, free, mold-size, the markers), found
// through a word of mold-part's body... and the rest by their fields.
struct Tracers {
    Node home = 0;
    Node free = 0;
};

Field mold_size_f("mold-size"), opening_f("opening-marker"), closing_f("closing-markers"), mold_part_f("mold-part"),
    free_f("free"), list_f("list"), get_f("get"), put_f("put"), emit_f("emit");

// The library's own helpers in the tracers' object: false when a program
// replaced one (the Vyx bodies then call what it put there).
bool tracers_as_built(Node home, Tracers& t) {
    t.home = home;
    Cell* mp = mold_part_f.in(home);
    if (!compiled::carries(mp, mold_part_body)) return false;
    Cell* size = mold_size_f.in(home);
    if (!is_type(size, TYPE_INTEGER)) return false;
    Cell* opening = opening_f.in(home);
    if (!is_type(opening, TYPE_BITSET) || bitset::is_complemented(opening) ||
        !is_type(closing_f.in(home), TYPE_STRING))
        return false;
    Cell* free = free_f.in(home);
    if (!is_type(free, TYPE_OBJECT)) return false;
    t.free = free->data1;
    Cell* list = list_f.in(t.free);
    if (!is_type(list, TYPE_BLOCK)) return false;
    return compiled::carries(get_f.in(t.free), free_get_body) && compiled::carries(put_f.in(t.free), free_put_body);
}

// ------------------------------------------------------------ mold-part

// mold-part value part /only: its characters into `out`; true when they
// were cut (the markers checked by tracers_as_built). When they were not,
// they are the scratch string's until the next allocation.
bool mold_part_into(Node tracers, const Cell* value, int32_t part, bool only, std::u32string& out) {
    Cell text = mold_flat(value, part + 1, only);
    chars_into(&text, out);
    size_t len = out.size();
    if (int64_t(len) <= int64_t(part)) return false;
    Cell* opening = opening_f.in(tracers);
    // find/part text opening-marker len - 5
    int64_t open_at = -1;
    for (int64_t k = 0; k < int64_t(len) - 5; k++) {
        if (bitset::test_bit(opening, uint32_t(out[size_t(k)]))) {
            open_at = k;
            break;
        }
    }
    if (open_at >= 0) {
        // select closing-markers first at-open: the character after the
        // first one equal to it (case aside), else none
        uint32_t c = string::fold_upper(uint32_t(out[size_t(open_at)]));
        const Cell* marks = closing_f.in(tracers);
        SeriesBuffer* b = node_buffer(marks->data2);
        uint32_t n = b->length(), m = marks->data1;
        while (m < n && string::fold_upper(string::char_at(marks, m)) != c) m++;
        out.resize(len - 5);
        out += U"...";
        if (m + 1 < n)
            out.push_back(char32_t(string::char_at(marks, m + 1)));
        else
            out += U"none";
    } else {
        out.resize(len >= 4 ? len - 4 : 0);
        out += U"...";
    }
    if (out.size() > size_t(part > 0 ? part : 0)) out.resize(size_t(part > 0 ? part : 0));
    return true;
}

// mold-part value part /only: the text pushed on the stack.
Cell* mold_part(Node tracers, const Cell* value, int32_t part, bool only) {
    static std::u32string text;
    if (!mold_part_into(tracers, value, part, only, text)) return push_copy(Cell{TYPE_STRING, 0, scratch_node, 0});
    return push_text(text);
}

// ------------------------------------------------------------ the collector's state

Field debug_f("debug?"), inspect_f("inspect"), event_filter_f("event-filter"), scope_filter_f("scope-filter"),
    sub_exprs_f("inspect-sub-exprs?"), func_depth_f("func-depth"), expr_depth_f("expr-depth"), path_f("path"),
    fetched_f("fetched"), fetched2_f("fetched'"), pushed_f("pushed"), pushed2_f("pushed'"), subexprs_f("subexprs"),
    stack_f("stack"), period_f("stack-period"), calls_f("calls"), report_f("report"), remember_f("remember"),
    save_level_f("save-level"), unroll_level_f("unroll-level");

// The seven words of `saved`, in order.
Field* const SAVED[7] = {&func_depth_f, &expr_depth_f, &fetched_f, &fetched2_f, &pushed_f, &pushed2_f, &subexprs_f};

struct Data {
    Node home = 0;
    Tracers tracers;
};

// Whether the collector's state is as its bodies leave it: integers and
// blocks where they keep them, the library's own helpers.
bool data_as_built(Node home, Data& d) {
    d.home = home;
    for (Field* f : {&func_depth_f, &expr_depth_f, &period_f})
        if (!is_type(f->in(home), TYPE_INTEGER)) return false;
    if (period_f.in(home)->data2 != 9) return false;
    for (Field* f : {&path_f, &fetched_f, &fetched2_f, &pushed_f, &pushed2_f, &subexprs_f, &stack_f, &calls_f})
        if (!is_type(f->in(home), TYPE_BLOCK)) return false;
    Cell* filter = event_filter_f.in(home);
    if (!filter || (truthy(filter) && type_of(filter) != TYPE_BLOCK)) return false;
    Cell* scope = scope_filter_f.in(home);
    if (!scope || (type_of(scope) != TYPE_NONE && type_of(scope) != TYPE_HASH && type_of(scope) != TYPE_BLOCK))
        return false;
    if (!sub_exprs_f.in(home)) return false;
    // The stack holds whole levels as save-level makes them: the frame, the
    // length of the path, the two depths and the five blocks.
    Cell stk = *stack_f.in(home);
    uint32_t n = blk::size(stk.data2);
    if (stk.data1 != 0 || n % 9 != 0) return false;
    static const int LEVEL[9] = {TYPE_PAIR,  TYPE_INTEGER, TYPE_INTEGER, TYPE_INTEGER, TYPE_BLOCK,
                                 TYPE_BLOCK, TYPE_BLOCK,   TYPE_BLOCK,   TYPE_BLOCK};
    const Cell* cells = node_buffer(stk.data2)->read_cells();
    for (uint32_t k = 0; k < n; k += 9)
        for (uint32_t i = 0; i < 9; i++)
            if (type_of(cells + k + i) != LEVEL[i]) return false;
    Cell* remember = remember_f.in(home);
    if (!is_type(remember, TYPE_FUNCTION)) return false;
    // The tracers' object, through a word of remember's body.
    static compiled::Home kept;
    static const int32_t mold_size = symbol::make("mold-size");
    Node tracers = compiled::home_kept(remember, mold_size, kept);
    if (!tracers) return false;
    if (!compiled::carries(report_f.in(home), report_body) || !compiled::carries(remember_f.in(home), remember_body) ||
        !compiled::carries(save_level_f.in(home), save_level_body) ||
        !compiled::carries(unroll_level_f.in(home), unroll_level_body))
        return false;
    return tracers_as_built(tracers, d.tracers);
}

[[gnu::always_inline]] inline int32_t int_field(Node home, Field& f) { return int32_t(f.in(home)->data2); }
[[gnu::always_inline]] inline Cell field_value(Node home, Field& f) { return *f.in(home); }

// The molded text of the values a trace meets most, integers and words of
// an ASCII name, written as their mold writes it into `out` (32 bytes):
// its length, or -1 for any other value (molded as it is).
int32_t short_text(const Cell& v, char* out) {
    if (type_of(&v) == TYPE_INTEGER) return integer::form_decimal(int32_t(v.data2), out);
    if (type_of(&v) != TYPE_WORD) return -1;
    std::string_view name = symbol::name_view(word::symbol_of(&v));
    if (name.size() > 32) return -1;
    for (char c : name)
        if (uint8_t(c) >= 0x80) return -1;
    std::memcpy(out, name.data(), name.size());
    return int32_t(name.size());
}

// A new string of the short text, pushed.
Cell* push_short(const char* ascii, int32_t n) {
    Cell* text = string::push(uint32_t(n ? n : 1));
    SeriesBuffer* b = node_buffer(text->data2);
    std::memcpy(b->tail_ptr(), ascii, size_t(n));
    b->tail += uint32_t(n);
    return text;
}

// The text of a value in a trace: at most `size` characters of its flat
// mold, pushed.
Cell* push_text_of(const Cell& v, Node tracers, int32_t size) {
    char ascii[32];
    int32_t n = short_text(v, ascii);
    if (n >= 0 && n <= size) return push_short(ascii, n);
    Cell molded = mold_flat(&v, size + 1, false);
    // most texts fit: mold-part is asked only to cut one
    return int64_t(series::rs_length(&molded)) > int64_t(size) ? mold_part(tracers, &v, size, false)
                                                               : push_copy(molded);
}

// A value whose text may wait: its mold never changes.
inline bool may_wait(const Cell& v) { return type_of(&v) == TYPE_INTEGER || type_of(&v) == TYPE_WORD; }

// Whether the cell of a block is a text still waiting (the value in its place).
bool is_waiting(Node block, uint32_t index) {
    const Waiting* w = texts_waiting ? waiting_in(block) : nullptr;
    return w && std::binary_search(w->indexes.begin(), w->indexes.end(), index);
}

void settle_texts() {
    if (!texts_waiting) [[likely]]
        return;
    Cell* base = stack::top;
    // (an index goes when its string is in place: a collection the strings
    // cause meanwhile marks the blocks of those still waiting)
    for (Waiting& w : waiting_texts) {
        while (!w.indexes.empty()) {
            uint32_t index = w.indexes.back();
            if (index < blk::size(w.block)) {
                Cell v = *blk::at(w.block, index);
                if (may_wait(v)) {
                    Cell text = *push_text_of(v, waiting_tracers, waiting_size);
                    *node_buffer(w.block)->cells_for_write(index, 1) = text;
                    stack::top = base;
                }
            }
            w.indexes.pop_back();
            texts_waiting--;
        }
    }
}

void mark_waiting() {
    for (const Waiting& w : waiting_texts)
        if (!w.indexes.empty()) collector::mark_series_node(w.block);
}

// When the trace is taken down, by its end or by an error that leaves it.
// What the listener keeps aside is taken, then the texts waiting are made
// (see Aside, below).
void taken_down_all();

void settle_at_end() {
    walking_paths.clear();
    texts_may_wait = true;
    if (!texts_waiting) return;
    if (!std::uncaught_exceptions()) return settle_texts();
    try {
        settle_texts();
    } catch (...) {
        waiting_texts.clear();
        texts_waiting = 0;
    }
}

// v appended to texts, its text waiting to be made by the tracers' object
// `tracers` at mold size `size` (see settle_texts).
void append_waiting(Cell texts, Node tracers, int32_t size, const Cell& v) {
    static const bool rooted = collector::add_gc_root_callback(mark_waiting);
    (void)rooted;
    trace::taken_down = taken_down_all;
    waiting_tracers = tracers;
    waiting_size = size;
    text_waits(texts.data2, blk::size(texts.data2));
    append_value(texts, v);
}

// remember values texts value; with `lazy`, an integer's or a word's text
// may wait (see settle_texts).
void remember(const Data& d, Cell values, Cell texts, const Cell* value, bool lazy = false) {
    Cell v = *value;
    append_value(values, v);
    int32_t size = int32_t(mold_size_f.in(d.tracers.home)->data2);
    if (lazy && may_wait(v) && texts_may_wait && plain_block(texts)) {
        if (texts_waiting && (waiting_tracers != d.tracers.home || waiting_size != size)) settle_texts();
        append_waiting(texts, d.tracers.home, size, v);
        return;
    }
    Cell* base = stack::top;
    Cell* text = push_text_of(v, d.tracers.home, size);
    append_value(texts, *text);
    stack::top = base;
}

// Whether remember of the value (its text waiting) allocates nothing and
// calls nothing: its text may wait beside those waiting, and both blocks
// take a cell in place.
[[gnu::always_inline]] inline bool remembers_quietly(Node tracers, const Cell& values, const Cell& texts, const Cell& v) {
    if (!may_wait(v) || !texts_may_wait || !room_in(values) || !room_in(texts) || values.data2 == texts.data2)
        return false;
    return !texts_waiting || (waiting_tracers == tracers && waiting_size == int32_t(mold_size_f.in(tracers)->data2));
}

// free/get
Cell free_get(Node free) {
    Cell list = *list_f.in(free);
    uint32_t n = blk::size(list.data2);
    if (list.data1 >= n) {
        Cell b;
        blk::make_at(&b, 10);
        return b;
    }
    Cell last = *blk::at(list.data2, n - 1);
    blk::set_length(&list, n - 1);
    return last;
}

// free/put block: the list, or none when the block is too long to keep
Cell free_put(Node free, Cell block, bool texts = true) {
    Cell head = at_index(block, 0);
    if (length_of(head) >= 100) return NONE;
    clear_series(head, texts);
    append_value(*list_f.in(free), head);
    return *list_f.in(free);
}
// save-level frame: its value into `out` (the block of five taken off the
// free list, or the last block free/get gave).
void save_level(const Data& d, const Cell& frame, Cell* out = nullptr) {
    Node h = d.home;
    Cell level[9];
    level[0] = frame;
    level[1] = Cell{TYPE_INTEGER, 0, length_of(field_value(h, path_f)), 0};
    for (int k = 0; k < 7; k++) level[2 + k] = field_value(h, *SAVED[k]);
    append_values(field_value(h, stack_f), level, 9);
    Cell zero{TYPE_INTEGER, 0, 0, 0};
    set_field(h, func_depth_f, zero);
    set_field(h, expr_depth_f, zero);
    // five blocks off the free list: its last five in one take, or one by one
    Node free = d.tracers.free;
    Cell* base = stack::top;
    Cell list = *list_f.in(free);
    bool taken = length_of(list) >= 5;
    if (taken) {
        uint32_t n = blk::size(list.data2);
        for (uint32_t k = n - 5; k < n; k++) stack::push(blk::at(list.data2, k));
        blk::set_length(&list, n - 5);
    } else {
        for (int k = 0; k < 5; k++) {
            Cell b = free_get(free);
            stack::push(&b);
        }
    }
    for (int k = 0; k < 5; k++) set_field(h, *SAVED[2 + k], base[k]);
    if (out) {
        *out = base[4];
        if (taken) {
            Cell* five = stack::push_slot();
            blk::make_at(five, 5);
            for (int k = 0; k < 5; k++) blk::append(five, base + k);
            *out = *five;
        }
    }
    stack::top = base;
}

// unroll-level
void unroll_level(const Data& d) {
    Node h = d.home;
    Node free = d.tracers.free;
    Field* const level_blocks[5] = {&subexprs_f, &pushed2_f, &pushed_f, &fetched2_f, &fetched_f};
    // free/put of each: at once when the free list and the blocks are
    // plain and the list has room (nothing then runs in between)
    Cell heads[5];
    bool at_once = room_in(*list_f.in(free), 5);
    for (int k = 0; k < 5 && at_once; k++) at_once = plain_block(heads[k] = at_index(field_value(h, *level_blocks[k]), 0));
    if (at_once) {
        uint32_t kept = 0;
        for (int k = 0; k < 5; k++) {
            if (length_of(heads[k]) >= 100) continue;
            if (k == 1 || k == 3) drop_waiting(heads[k].data2, 0);
            blk::set_length(&heads[k], 0);
            heads[kept++] = heads[k];
        }
        append_values(*list_f.in(free), heads, kept);
    } else {
        for (Field* f : level_blocks) free_put(free, field_value(h, *f), f == &pushed2_f || f == &fetched2_f);
    }
    Cell stk = field_value(h, stack_f);
    int32_t period = int_field(h, period_f);
    uint32_t n = blk::size(stk.data2);
    uint32_t at = uint32_t(period) <= n ? n - uint32_t(period) : 0;
    Cell* top = stack::top;
    uint32_t count = n - at;
    // The level's cells, read where no code can run before the level is
    // cleared (the fields set in place, the blocks plain): from the stack
    // block itself; else pushed, held while other code runs.
    Cell path = field_value(h, path_f);
    const Cell* base = blk::at(stk.data2, at);
    bool in_place = (checked.trusted && h == checked.homes[0] ? checked.plain_data : sets_in_place(h)) &&
                    plain_block(stk) && plain_block(path);
    if (!in_place) {
        for (uint32_t k = at; k < n; k++) stack::push(blk::at(stk.data2, k));
        base = top;
    }
    for (int k = 0; k < 7; k++) set_field(h, *SAVED[k], uint32_t(2 + k) < count ? base[2 + k] : NONE);
    // clear skip path level/2
    if (count > 1 && type_of(base + 1) == TYPE_INTEGER) {
        int64_t keep = int64_t(path.data1) + int32_t(base[1].data2);
        uint32_t size = blk::size(path.data2);
        if (keep < 0) keep = 0;
        if (keep < size) {
            clear_series(at_index(path, uint32_t(keep)), false);
            // the calls named there were left open by a non-local exit
            for (int64_t left = int64_t(size) - keep; left > 0;) {
                Cell calls = field_value(h, calls_f);
                uint32_t c = type_of(&calls) == TYPE_BLOCK ? blk::size(calls.data2) : 0;
                if (calls.data1 >= c) break;
                if (truthy(blk::at(calls.data2, c - 1))) left--;
                blk::set_length(&calls, c - 1);
            }
        }
    }
    clear_series(at_index(stk, at), false);
    stack::top = top;
}

// The frame of the innermost saved level is past (frame/x greater than the
// event's): levels left by a non-local exit.
bool level_left(const Data& d, const Cell& frame) {
    Cell stk = field_value(d.home, stack_f);
    uint32_t n = blk::size(stk.data2), period = uint32_t(int_field(d.home, period_f));
    if (stk.data1 >= n) return false;
    const Cell* f = blk::at(stk.data2, n >= period ? n - period : 0);
    return pair::x(&frame) < pair::x(f);
}

// Whether the levels an exit, return or catch unrolls are whole, as
// save-level makes them (other hands may have changed the stack in place
// since the state was checked): for an exit the innermost, for the others
// each level left behind by the event's frame, and the frame of the one
// that stays.
bool levels_whole(const Data& d, const Cell* frame) {
    static const int LEVEL[9] = {TYPE_PAIR,  TYPE_INTEGER, TYPE_INTEGER, TYPE_INTEGER, TYPE_BLOCK,
                                 TYPE_BLOCK, TYPE_BLOCK,   TYPE_BLOCK,   TYPE_BLOCK};
    Cell stk = field_value(d.home, stack_f);
    uint32_t n = blk::size(stk.data2);
    if (stk.data1 != 0 || n % 9 != 0 || int_field(d.home, period_f) != 9) return false;
    if (!frame && n == 0) return false;
    if (checked.trusted) return true;  // as the bodies left them
    const Cell* cells = node_buffer(stk.data2)->read_cells();
    for (uint32_t top = n; top >= 9; top -= 9) {
        const Cell* level = cells + top - 9;
        if (type_of(level) != TYPE_PAIR) return false;
        if (frame && !(pair::x(frame) < pair::x(level))) break;
        for (uint32_t i = 1; i < 9; i++)
            if (type_of(level + i) != LEVEL[i]) return false;
        if (!frame) break;
    }
    return true;
}

// find block word: an event's word in an event filter, a block of words
// compared by their symbols (any other value there: find's own test).
bool find_word_in(Cell block, const Cell& word) {
    int32_t wanted = symbol::resolve(word::symbol_of(&word));
    uint32_t n = blk::size(block.data2);
    bool words = true;
    for (uint32_t k = block.data1; k < n && words; k++) {
        const Cell* c = blk::at(block.data2, k);
        if (type_of(c) != TYPE_WORD)
            words = false;
        else if (symbol::resolve(word::symbol_of(c)) == wanted)
            return true;
    }
    if (words) return false;
    auto find = reinterpret_cast<act::Find>(get_handler(type_of(&block), A_FIND));
    Cell w = word;
    const Cell* found = find(&block, &w, nullptr, false, false, false, false, nullptr, nullptr, false, false, false,
                             false);
    return type_of(found) != TYPE_NONE;
}

struct Events {
    int32_t fetch, push, enter, exit, expr, open, call, return_, catch_, prolog, epilog, error, throw_, set;
    Events() {
        auto c = [](const char* n) { return symbol::resolve(symbol::make(n)); };
        fetch = c("fetch"), push = c("push"), enter = c("enter"), exit = c("exit"), expr = c("expr"), open = c("open");
        call = c("call"), return_ = c("return"), catch_ = c("catch"), prolog = c("prolog"), epilog = c("epilog");
        error = c("error"), throw_ = c("throw"), set = c("set");
        for (int32_t k : {fetch, push, enter, exit, expr, open, call, return_, catch_, prolog, epilog, error, throw_, set})
            known[uint32_t(k) % KNOWN] = k;
    }
    // The event word's canonical symbol: the evaluator's words are their
    // own, found in a small table without a look in the symbol table.
    static constexpr uint32_t KNOWN = 64;
    int32_t known[KNOWN] = {};
    int32_t id(const Cell& event) const {
        int32_t s = word::symbol_of(&event);
        if (known[uint32_t(s) % KNOWN] == s) return s;
        for (int32_t k : {fetch, push, enter, exit, expr, open, call, return_, catch_, prolog, epilog, error, throw_, set})
            if (k == s) return s;
        return symbol::resolve(s);
    }
};
[[gnu::always_inline]] inline const Events& events() {
    static const Events e;
    return e;
}

// Whether `inspect` is called as the report calls it: the library's own, or
// a function of six arguments taken as they are.
bool callable_inspect(const Cell* inspect) {
    if (compiled::carries(inspect, inspect_body)) return true;
    if (!is_type(inspect, TYPE_FUNCTION)) return false;
    const interp::ArgFrame* af = interp::arg_frame(inspect);
    if (af->mandatory != 6) return false;
    for (int k = 0; k < 6; k++)
        if (af->slots[k].kind != interp::ARG_NORMAL) return false;
    return true;
}

bool inspect_with(const Cell* inspect, const Cell* args, Cell* out, const Tracers* known = nullptr);

// Whether the report of an event (args as report takes them) calls
// inspect: the depth test, then the scope. With `own_left`, the library's
// inspect is left out for a push or a return (it shows neither without
// /all). With `kept_only`, a scope not searched yet for the code counts as
// calling it (the search may allocate).
bool reaches_inspect(const Data& d, const Cell* args, bool own_left, bool kept_only = false) {
    Node h = d.home;
    const Events& e = events();
    int32_t depth = int_field(h, expr_depth_f);
    int32_t ev = e.id(args[0]);
    bool all = truthy(sub_exprs_f.in(h));
    bool deep = all || depth == 0 || ev == e.error || ev == e.throw_ ||
                (depth == 1 && (ev == e.call || ev == e.return_));
    if (!deep) return false;
    if (own_left && (ev == e.push || ev == e.return_) && !all) {
        // (while trusted, inspect is what the check found)
        Cell inspect = field_value(h, inspect_f);
        if (checked.trusted ? checked.inspect_own : compiled::carries(&inspect, inspect_body)) return false;
    }
    const Cell& code = args[1];
    Cell scope = field_value(h, scope_filter_f);
    if (type_of(&code) != TYPE_NONE && type_of(&scope) != TYPE_NONE)
        return checked.in_scope(scope, at_index(code, 0), kept_only);
    return true;
}

// report event code offset value ref (its value into `out` when given):
// false when an exit is pending after it.
bool report(const Data& d, const Cell* args, Cell* out = nullptr) {
    if (out) *out = NONE;
    if (!reaches_inspect(d, args, !out)) return true;
    Node h = d.home;
    // inspect self event code offset :value :ref
    Cell call_args[6] = {*context::owner_of(h), args[0], args[1], args[2], args[3], args[4]};
    Cell inspect = field_value(h, inspect_f);
    Cell* base = stack::top;
    for (const Cell& c : call_args) stack::push(&c);
    static const Cell inspect_word = word::load("inspect");
    Cell said;
    // (the tracers' object d holds was checked as built)
    if (!compiled::carries(&inspect, inspect_body) || !inspect_with(&inspect, base, &said, &d.tracers)) {
        Cell copy[6];
        for (int k = 0; k < 6; k++) copy[k] = base[k];
        calling_out();
        said = *call::call_function(&inspect, copy, 6, &inspect_word);
    }
    if (stack::thrown) return false;
    if (out) *out = said;
    stack::top = base;
    return true;
}

// ------------------------------------------------------------ inspect

Field fixed_width_f("fixed-width"), last_path_f("last-path"), console_f("console"), size_f("size"),
    system_f("system");

int64_t floor_mod(int64_t a, int64_t b) {
    int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// change at line `at` + 1 with `text`: overwritten from there, grown past
// the end.
void change_at(std::u32string& line, int64_t at, const std::u32string& text) {
    size_t pos = at < 0 ? 0 : size_t(at) > line.size() ? line.size() : size_t(at);
    for (size_t i = 0; i < text.size(); i++) {
        if (pos + i < line.size())
            line[pos + i] = text[i];
        else
            line.push_back(text[i]);
    }
}

// The inspector's report of one event (args: data event code offset value
// ref) when the library's inspect is `inspect`: false, with nothing done,
// for what its Vyx body takes (a header line, /all, a path's text, widths
// and state that are not as the tools keep them).
bool inspect_with(const Cell* inspect, const Cell* args, Cell* out, const Tracers* known) {
    *out = Cell{TYPE_UNSET, 0, 0, 0};
    const Events& e = events();
    if (type_of(args) != TYPE_OBJECT) return false;
    Node data = args[0].data1;
    const Cell &event = args[1], &code = args[2];
    Cell* sub = sub_exprs_f.in(data);
    if (!sub) return false;
    bool all = truthy(sub);
    bool shown;
    int32_t ev = e.id(event);
    if (ev == e.expr) {
        Cell* depth = expr_depth_f.in(data);
        if (all) return true;
        if (!depth) return false;
        if (type_of(depth) != TYPE_INTEGER) return false;
        shown = depth->data2 == 0 && type_of(&code) != TYPE_PAREN;
    } else if (ev == e.error || ev == e.throw_) {
        shown = true;
    } else if (ev == e.push || ev == e.return_) {
        if (all) return false;
        shown = false;
    } else {
        shown = false;
    }
    if (!shown) return true;
    if (type_of(&code) == TYPE_PATH) return false;

    static compiled::Home inspector_kept, tracers_kept;
    static const int32_t fixed_width = symbol::make("fixed-width"), emit = symbol::make("emit");
    Node inspector = compiled::home_kept(inspect, fixed_width, inspector_kept);
    Node tracers = compiled::home_kept(inspect, emit, tracers_kept);
    Tracers t;
    if (known && tracers == known->home)
        t = *known;
    else if (!inspector || !tracers || !tracers_as_built(tracers, t))
        return false;
    if (!inspector) return false;
    // full: fixed-width, the console's width, or 80
    int32_t full = 80;
    Cell* fixed = fixed_width_f.in(inspector);
    if (!fixed) return false;
    if (truthy(fixed)) {
        if (type_of(fixed) != TYPE_INTEGER) return false;
        full = int32_t(fixed->data2);
    } else {
        Cell* system = system_f.in(context::global);
        if (!is_type(system, TYPE_OBJECT)) return false;
        Cell* console = console_f.in(system->data1);
        if (!console) return false;
        if (type_of(console) == TYPE_OBJECT) {
            Cell* size = size_f.in(console->data1);
            if (!is_type(size, TYPE_PAIR)) return false;
            full = pair::x(size);
        }
    }
    int64_t width = int64_t(full) - 7;
    int64_t left = width / 2 < 60 ? width / 2 : 60;
    int64_t right = width - left;
    if (full < 8 || right < 1) return false;
    // the level of nesting: 2 to 20 columns
    Cell* stk = stack_f.in(data);
    Cell* period = period_f.in(data);
    if (!is_type(stk, TYPE_BLOCK) || !is_type(period, TYPE_INTEGER) || int32_t(period->data2) <= 0) return false;
    uint32_t levels = length_of(*stk);
    if (levels % period->data2) return false;
    int64_t level = (floor_mod(int64_t(levels / period->data2) - 1, 10) + 1) * 2;
    // the expression: the texts of the fetched values
    Cell* texts = fetched2_f.in(data);
    if (!is_type(texts, TYPE_BLOCK)) return false;
    // (the line's parts are kept from call to call: no allocation once
    // they have grown)
    static std::u32string text, part, line;
    text.clear();
    {
        Cell head = at_index(*texts, 0);
        uint32_t n = blk::size(head.data2);
        for (uint32_t k = 0; k < n; k++) {
            const Cell* c = blk::at(head.data2, k);
            if (type_of(c) != TYPE_STRING) {
                // a text still waiting reads as its string will
                char ascii[32];
                int32_t len = is_waiting(head.data2, k) ? short_text(*c, ascii) : -1;
                if (len < 0 || len > waiting_size) return false;
                if (k) text.push_back(U' ');
                for (int32_t i = 0; i < len; i++) text.push_back(char32_t(uint8_t(ascii[i])));
                continue;
            }
            if (k) text.push_back(U' ');
            SeriesBuffer* b = node_buffer(c->data2);
            uint32_t len = b->length(), unit = b->unit();
            const uint8_t* p = b->read_data();
            for (uint32_t i = c->data1; i < len; i++) text.push_back(string::get_char(p + i * unit, unit));
        }
    }
    // a header is printed by the Vyx body
    Cell* path = path_f.in(data);
    Cell* last = last_path_f.in(inspector);
    if (!is_type(path, TYPE_BLOCK) || !is_type(last, TYPE_BLOCK)) return false;
    {
        Cell a = *path, b = *last;
        // (most often the same words: those are equal as they are)
        uint32_t n = length_of(a);
        bool same_words = n == length_of(b);
        for (uint32_t k = 0; k < n && same_words; k++) {
            const Cell *x = blk::at(a.data2, a.data1 + k), *y = blk::at(b.data2, b.data1 + k);
            same_words = type_of(x) == TYPE_WORD && std::memcmp(x, y, sizeof(Cell)) == 0;
        }
        if (!same_words && !actions::compare_values(&a, &b, COMP_EQUAL)) return false;
    }
    int64_t room = left - level;
    if (room < 0) room = 0;
    if (text.size() > size_t(room)) text.resize(size_t(room));
    // A step shown as the last one was (the same text at the same level and
    // width, its value the same integer or word, molded whole) has its line.
    static std::u32string last_text;
    static Cell last_value = NONE;
    static int64_t last_full = -1, last_level = -1;
    const Cell& value = args[4];
    // (and its characters as bytes when they are all ASCII, else empty)
    static std::string line_bytes;
    if (!(full == last_full && level == last_level && may_wait(value) &&
          std::memcmp(&value, &last_value, sizeof(Cell)) == 0 && text == last_text)) {
        line.assign(size_t(full - 1), U' ');
        change_at(line, level, text);
        bool cut = mold_part_into(t.home, args + 4, int32_t(right), false, part);
        static const std::u32string arrow = U" => ";
        change_at(line, left, arrow);
        change_at(line, left + int64_t(arrow.size()), part);
        last_full = cut ? -1 : full;
        last_level = level;
        last_value = value;
        last_text = text;
        line_bytes.clear();
        char32_t any = 0;
        for (char32_t c : line) any |= c;
        if (any < 0x80) line_bytes.assign(line.begin(), line.end());
    }
    Cell emitter = *emit_f.in(tracers);
    Cell* base = stack::top;
    // `print` of a string runs no code and cannot fail: the line is written
    // from the scratch string, as print writes a string
    static const uint32_t print_number = compiled::native_number("print");
    if (type_of(&emitter) == TYPE_NATIVE && emitter.data1 == print_number) {
        if (stack::thrown) return true;
        Cell made = scratch_text();
        SeriesBuffer* mb = node_buffer(made.data2);
        uint32_t n = uint32_t(line_bytes.size());
        if (n && n == line.size() && mb->unit() == 1 && mb->tail + n <= mb->size) {
            std::memcpy(mb->tail_ptr(), line_bytes.data(), n);
            mb->tail += n;
        } else {
            write_chars(made, line);
        }
        run_print_hooks(&made, true);
        natives::last_lf = true;
        *out = Cell{TYPE_UNSET, 0, 0, 0};
        return true;
    }
    Cell line_cell = *push_text(line);
    static const Cell emit_word = word::load("emit");
    calling_out();
    Cell* said = call::call_function(&emitter, &line_cell, 1, &emit_word);
    if (!stack::thrown) {
        *out = *said;
        stack::top = base;
    }
    return true;
}

}  // namespace

namespace {
// The event words the collector's listener asks the event filter about
// (made when a trace begins: making a word may allocate).
struct EventWords {
    Cell fetch = word::load("fetch"), push = word::load("push"), prolog = word::load("prolog"),
         epilog = word::load("epilog"), call = word::load("call"), return_ = word::load("return");
};
const EventWords& event_words() {
    static const EventWords w;
    return w;
}
}  // namespace

namespace {
void drop_aside();
}  // namespace

// The events the collector does anything with: those its state changes on,
// and those the report function's filter names; every event with /debug (it
// prints each) or without a filter.
uint32_t collector_events(const Cell* fn) {
    constexpr uint32_t EVERY = 0x1FFFF;
    static compiled::Home kept;
    static const int32_t debug_name = symbol::make("debug?");
    Node h = compiled::home_kept(fn, debug_name, kept);
    Data d;
    // a trace begins: what ran before it is not known (nor kept aside)
    event_words();
    drop_aside();
    checked.dirty = true;
    checked.set_below = NO_SET;
    if (!h || !debug_f.in(h) || truthy(debug_f.in(h)) || !data_as_built(h, d)) return EVERY;
    Cell filter = field_value(h, event_filter_f);
    if (!truthy(&filter)) return EVERY;
    // (and the events after which the state is checked in full again)
    uint32_t bits = trace::EV_FETCH | trace::EV_PUSH | trace::EV_ENTER | trace::EV_EXIT | trace::EV_EXPR |
                    trace::EV_OPEN | trace::EV_CALL | trace::EV_RETURN | trace::EV_CATCH | trace::EV_PROLOG |
                    trace::EV_EPILOG | trace::EV_SET | trace::EV_ERROR | trace::EV_THROW;
    static const char* const NAMES[] = {"init",  "end",  "prolog", "epilog", "enter", "exit",  "open",  "return",
                                        "fetch", "push", "set",    "call",   "error", "throw", "catch", "expr"};
    uint32_t n = blk::size(filter.data2);
    for (uint32_t k = filter.data1; k < n; k++) {
        const Cell* c = blk::at(filter.data2, k);
        if (type_of(c) != TYPE_WORD) return EVERY;
        int32_t s = symbol::resolve(word::symbol_of(c));
        for (int e = 0; e < 16; e++)
            if (s == symbol::resolve(symbol::make(NAMES[e]))) bits |= 1u << e;
    }
    return bits;
}

// ------------------------------------------------------------ the bodies

bool collector_body(const Cell* fn);
namespace {
const compiled::WantedRow collector_wanted{collector_body, collector_events};
}  // namespace

namespace {
bool collector_event(const Cell* fn, const Cell* args, bool listening = false);

// A value an action takes without reading any series: its handler sees only
// the cells it is given.
bool inert(const Cell* c) {
    switch (type_of(c)) {
    case TYPE_NONE: case TYPE_LOGIC: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_CHAR:
    case TYPE_PAIR: case TYPE_TUPLE: case TYPE_TIME:
        return true;
    default:
        return false;
    }
}

// Whether what a call event announces runs nothing before the next event
// that could read or change what the collector keeps: the call an
// interpreted body makes of itself; a function whose body is traced code,
// what it does then events of their own; an action on values that name no
// series (its cells: the event's frame).
bool call_runs_nothing(const Cell* args) {
    const Cell& value = args[3];
    switch (type_of(&value)) {
    case TYPE_NONE:
        return true;
    case TYPE_FUNCTION: {
        if (value.header & function::FLAGS_OWN_ROAD) return false;
        const Cell& body = node_buffer(value.data3)->read_cells()[function::MORE_BODY];
        return type_of(&body) == TYPE_BLOCK && !trace::is_library(body.data2);
    }
    case TYPE_ACTION: {
        const Cell& frame = args[5];
        for (uint32_t k = frame.data2; k < frame.data3; k++)
            if (!inert(stack::cell_at(k))) return false;
        return true;
    }
    default:
        return false;
    }
}
}  // namespace

VYX_COMPILED_BODY(collector_body, "system/tools/tracers/data/collector", "library/tools/tracers.vyx",
                  "event [word!] code [any-block! none!] offset [integer!] value [any-type!] ref [any-type!] "
                  "frame [pair!]") {
    // Within a path's walk, and at its start, no text waits.
    const Cell* args = stack::arguments;
    const Events& e = events();
    Node code = type_of(args + 1) == TYPE_NONE ? 0 : args[1].data2;
    bool walking = walked(code);
    int32_t ev = e.id(args[0]);
    bool path_enters = ev == e.enter && type_of(args + 3) >= TYPE_PATH && type_of(args + 3) <= TYPE_GET_PATH;
    if (path_enters) {
        Node path = args[3].data2;
        if (std::find(walking_paths.begin(), walking_paths.end(), path) == walking_paths.end()) {
            if (walking_paths.size() < MOST_PATHS)
                walking_paths.push_back(path);
            else
                texts_may_wait = false;
        }
    }
    // (texts wait only from one event to the very next)
    if (trace::delivered != checked.serial + 1 || fn->data3 != checked.record) settle_texts();
    bool may_wait = texts_may_wait;
    if (walking || path_enters) texts_may_wait = false;
    bool done = collector_event(fn, args);
    texts_may_wait = may_wait;
    if (walking && ev == e.exit) std::erase(walking_paths, code);
    // texts wait only while nothing but the evaluator runs until the next event
    bool wait = done && checked.finished && checked.quiet && !checked.called_out && !walking && !path_enters;
    if (!wait) settle_texts();
    return done;
}

namespace {

// A call of a value of this type goes on `path` as <anon>.
inline bool names_anon(int type) {
    return type == TYPE_NATIVE || type == TYPE_ACTION || type == TYPE_OP || type == TYPE_FUNCTION ||
           type == TYPE_ROUTINE;
}

// Whether the collector's branch for an event (below) allocates nothing and
// calls nothing, with its state as it left it: what it appends finds room,
// what it clears or sets is changed in place, its report calls no inspect,
// a call it hears runs nothing. Values fetched and pushed, prologs and
// epilogs are taken_at_once's.
bool quietly_taken(const Data& d, int32_t ev, const Cell* args, bool wanted) {
    const Events& e = events();
    Node h = d.home;
    if (!checked.plain_data || type_of(args + 1) == TYPE_PATH) return false;
    if (wanted && (ev == e.enter || ev == e.open || reaches_inspect(d, args, true, true))) return false;
    auto plain = [&](std::initializer_list<Field*> fields) {
        for (Field* f : fields)
            if (!plain_block(field_value(h, *f))) return false;
        return true;
    };
    const Cell& value = args[3];
    if (ev == e.enter) {
        Cell list = *list_f.in(d.tracers.free);
        return room_in(field_value(h, stack_f), 9) && plain_block(list) && length_of(list) >= 5;
    }
    if (ev == e.exit)
        return type_of(args + 1) != TYPE_PAREN && room_in(*list_f.in(d.tracers.free), 5) &&
               plain({&fetched_f, &fetched2_f, &pushed_f, &pushed2_f, &subexprs_f, &path_f, &stack_f});
    if (ev == e.expr) return plain({&fetched_f, &fetched2_f, &pushed_f, &pushed2_f});
    if (ev == e.open)
        return room_in(field_value(h, subexprs_f)) &&
               remembers_quietly(d.tracers.home, field_value(h, pushed_f), field_value(h, pushed2_f), value);
    if (ev == e.call)
        return type_of(&value) != TYPE_NONE && !names_anon(type_of(args + 4)) && call_runs_nothing(args) &&
               room_in(field_value(h, calls_f)) && room_in(field_value(h, path_f));
    if (ev == e.return_)
        return plain({&calls_f, &path_f, &subexprs_f}) &&
               remembers_quietly(d.tracers.home, field_value(h, pushed_f), field_value(h, pushed2_f), value);
    return false;
}

// The collector's event, its cells at `args`: as the Vyx body takes it, or
// false with nothing changed. `listening`: for its listener, which takes
// the event in the body's stead only when it is trusted and quietly_taken.
bool collector_event(const Cell* fn, const Cell* args, bool listening) {
    static compiled::Home kept;
    static const int32_t debug_name = symbol::make("debug?");
    // The next event for the same collector, nothing else run since: its
    // object is where it was.
    bool trusted = !checked.dirty && trace::delivered == checked.serial + 1 && fn->data3 == checked.record &&
                   checked.homes[0];
    if (listening && !trusted) return false;
    Node h = trusted ? checked.homes[0] : compiled::home_kept(fn, debug_name, kept);
    if (!h) return false;
    Data d;
    trusted = trusted && h == checked.homes[0];
    checked.finished = false;
    checked.dirty = true;  // until the event is done as the body does it
    checked.called_out = false;
    checked.trusted = false;
    if (trusted) {
        d.home = h;
        d.tracers.home = checked.homes[1];
        d.tracers.free = checked.homes[2];
    } else if (checked.holds(h)) {
        d.home = h;
        d.tracers.home = checked.homes[1];
        d.tracers.free = checked.homes[2];
    } else {
        Cell* debug = debug_f.in(h);
        if (!debug || truthy(debug)) return false;
        if (!data_as_built(h, d)) return false;
        checked.take(h, d.tracers.home, d.tracers.free);
        checked.inspect_callable = callable_inspect(inspect_f.in(h));
        checked.inspect_own = compiled::carries(inspect_f.in(h), inspect_body);
    }
    if (!trusted) {
        checked.filter.compared = checked.scope.compared = false;
        checked.plain_data = sets_in_place(h);
    }
    checked.trusted = trusted;
    const Events& e = events();
    const Cell event = args[0], code = args[1], value = args[3], ref = args[4], frame = args[5];
    Cell filter = field_value(h, event_filter_f);
    bool wanted = !truthy(&filter) || checked.filter_answer(filter, event);
    if (wanted && !checked.inspect_callable) return false;
    bool all = truthy(sub_exprs_f.in(h));
    bool in_path = type_of(&code) == TYPE_PATH;
    int32_t ev = e.id(event);
    // (what the listener leaves goes at once: a step it reports most often)
    if (listening && !quietly_taken(d, ev, args, wanted)) return false;
    // what `open` reads of a word: its value (unbound words go to the Vyx body)
    bool infix = false;
    if (ev == e.open) {
        if (type_of(&value) == TYPE_OP) {
            infix = true;
        } else if (type_of(&value) == TYPE_WORD) {
            if (!word::ctx_of(&value)) return false;
            infix = type_of(call::word_value(&value)) == TYPE_OP;
        }
    }
    if ((ev == e.exit && !in_path && !levels_whole(d, nullptr)) ||
        ((ev == e.return_ || ev == e.catch_) && !levels_whole(d, &frame)))
        return false;
    if (ev == e.return_) {
        Cell subs = field_value(h, subexprs_f);
        uint32_t n = blk::size(subs.data2);
        if (subs.data1 < n && type_of(blk::at(subs.data2, n - 1)) != TYPE_INTEGER) return false;
    }
    // (the event's cells are read in place: what the bodies call runs above
    // them; for the listener no report calls inspect)
    auto report_now = [&]() { return !wanted || listening || report(d, args); };
    Cell result = NONE;
    // an event after which no other code runs before the next (see Checked)
    bool quiet = true;
    if (ev == e.fetch || ev == e.push) {
        if (!(in_path && !all)) {
            bool fetch = ev == e.fetch;
            remember(d, field_value(h, fetch ? fetched_f : pushed_f), field_value(h, fetch ? fetched2_f : pushed2_f),
                     args + 3, true);
        }
        if (!report_now()) return true;
    } else if (ev == e.enter) {
        if (!in_path) save_level(d, frame);
        if (!report_now()) return true;
    } else if (ev == e.exit) {
        if (!report_now()) return true;
        if (!in_path) {
            unroll_level(d);
            if (type_of(&code) == TYPE_PAREN)
                remember(d, field_value(h, pushed_f), field_value(h, pushed2_f), args + 3, true);
        }
    } else if (ev == e.expr) {
        if (!report_now()) return true;
        for (Field* f : {&fetched_f, &fetched2_f, &pushed_f, &pushed2_f}) {
            Cell head = at_index(field_value(h, *f), 0);
            clear_series(head, f == &fetched2_f || f == &pushed2_f);
            if (f == &pushed_f || f == &pushed2_f) set_field(h, *f, head);
        }
    } else if (ev == e.open) {
        Cell pushed = field_value(h, pushed_f);
        append_value(field_value(h, subexprs_f), Cell{TYPE_INTEGER, 0, pushed.data1 + 1, 0});
        for (Field* f : {&pushed_f, &pushed2_f}) {
            Cell p = field_value(h, *f);
            uint32_t n = blk::size(p.data2);
            set_field(h, *f, at_index(p, infix ? (n ? n - 1 : 0) : n));
        }
        remember(d, field_value(h, pushed_f), field_value(h, pushed2_f), args + 3, true);
        set_field(h, expr_depth_f, Cell{TYPE_INTEGER, 0, uint32_t(int_field(h, expr_depth_f) + 1), 0});
        if (!report_now()) return true;
    } else if (ev == e.call) {
        // (a call that runs no code but events of its own is as quiet)
        quiet = call_runs_nothing(args);
        Cell calls = field_value(h, calls_f);
        if (type_of(&value) == TYPE_NONE) {
            append_value(calls, Cell{TYPE_LOGIC, 0, 0, 0});
        } else {
            append_value(calls, Cell{TYPE_LOGIC, 1, 0, 0});
            // the name on `path`: a path's first value, <anon> for a function
            Cell name = ref;
            int rt = type_of(&ref);
            Cell* base = stack::top;
            if (rt == TYPE_PATH) {
                name = series::rs_length(&ref) ? *blk::at(ref.data2, ref.data1) : NONE;
            } else if (names_anon(rt)) {
                Cell* tag = string::load_push(reinterpret_cast<const uint8_t*>("anon"), 4, 0);
                set_cell_type(tag, TYPE_TAG);
                name = *tag;
            }
            append_value(field_value(h, path_f), name);
            stack::top = base;
            if (!report_now()) return true;
        }
    } else if (ev == e.return_ || ev == e.catch_) {
        // (the listener leaves levels to unroll to the body)
        bool left = length_of(field_value(h, stack_f)) && level_left(d, frame);
        if (left && listening) return false;
        for (; left; left = length_of(field_value(h, stack_f)) && level_left(d, frame)) unroll_level(d);
        if (ev == e.catch_) {
            quiet = false;
            if (!report_now()) return true;
        } else {
            Cell calls = field_value(h, calls_f);
            uint32_t n = blk::size(calls.data2);
            bool own = calls.data1 < n && !truthy(blk::at(calls.data2, n - 1));
            if (own) {
                blk::set_length(&calls, n - 1);
            } else {
                if (!report_now()) return true;
                calls = field_value(h, calls_f);
                n = blk::size(calls.data2);
                if (calls.data1 < n) blk::set_length(&calls, n - 1);
                Cell path = field_value(h, path_f);
                n = blk::size(path.data2);
                if (path.data1 < n) blk::set_length(&path, n - 1);
                set_field(h, expr_depth_f, Cell{TYPE_INTEGER, 0, uint32_t(int_field(h, expr_depth_f) - 1), 0});
                Cell subs = field_value(h, subexprs_f);
                n = blk::size(subs.data2);
                int32_t idx = 1;
                if (subs.data1 < n) {
                    idx = int32_t(blk::at(subs.data2, n - 1)->data2);
                    blk::set_length(&subs, n - 1);
                }
                for (Field* f : {&pushed_f, &pushed2_f}) {
                    Cell p = field_value(h, *f);
                    clear_series(p, f == &pushed2_f);
                    int64_t at = int64_t(idx) - 1;
                    uint32_t size = blk::size(p.data2);
                    if (at < 0) at = 0;
                    if (at > int64_t(size)) at = size;
                    set_field(h, *f, at_index(p, uint32_t(at)));
                }
                remember(d, field_value(h, pushed_f), field_value(h, pushed2_f), args + 3, true);
            }
        }
    } else if (ev == e.prolog) {
        set_field(h, func_depth_f, Cell{TYPE_INTEGER, 0, uint32_t(int_field(h, func_depth_f) + 1), 0});
        if (!report_now()) return true;
    } else if (ev == e.epilog) {
        if (!report_now()) return true;
        set_field(h, func_depth_f, Cell{TYPE_INTEGER, 0, uint32_t(int_field(h, func_depth_f) - 1), 0});
        // calls the body left open by leaving it never return
        for (Cell calls = field_value(h, calls_f); open_call_last(calls);) {
            blk::set_length(&calls, blk::size(calls.data2) - 1);
            Cell path = field_value(h, path_f);
            uint32_t n = blk::size(path.data2);
            if (path.data1 < n) blk::set_length(&path, n - 1);
            calls = field_value(h, calls_f);
        }
    } else {
        quiet = false;
        if (!report_now()) return true;
    }
    checked.trusted = false;
    checked.serial = trace::delivered;
    checked.record = fn->data3;
    // A value set is stored after the `set` event, a set-path's after the
    // events of its path (parens in it included): the state is checked in
    // full until the expression ends, at a frame below the set's.
    if (ev == e.set) checked.set_below = std::min(checked.set_below, pair::x(&frame));
    if (ev == e.expr && pair::x(&frame) < checked.set_below) checked.set_below = NO_SET;
    checked.dirty = checked.called_out || checked.set_below != NO_SET || !quiet;
    checked.finished = true;
    checked.quiet = quiet;
    if (!listening) stack::store_result_only(&result);
    return true;
}

}  // namespace

}  // namespace vyx::tracers

namespace vyx::tracers {

namespace {

// The collector's object and the tracers' for a helper of `data` called on
// its own: its home through a word of its body.
bool data_of(const Cell* fn, const char* spelling, compiled::Home& kept, Data& d) {
    Node h = compiled::home_kept(fn, symbol::make(spelling), kept);
    return h && data_as_built(h, d);
}

}  // namespace

VYX_COMPILED_BODY(mold_part_body, "system/tools/tracers/mold-part", "library/tools/tracers.vyx",
                  "value [any-type!] part [integer!] /only") {
    static compiled::Home kept;
    static const int32_t marker = symbol::make("opening-marker");
    Node home = compiled::home_kept(fn, marker, kept);
    Tracers t;
    if (!home || !tracers_as_built(home, t)) return false;
    Cell* args = own_arguments(3);
    Cell* text = mold_part(home, args, int32_t(args[1].data2), truthy(args + 2));
    stack::store_result_only(text);
    return true;
}

namespace {

// The free list's object, through the word `list` of get's or put's body:
// 0 when its list is no block.
Node free_home(const Cell* fn, compiled::Home& kept) {
    static const int32_t list = symbol::make("list");
    Node home = compiled::home_kept(fn, list, kept);
    return home && is_type(list_f.in(home), TYPE_BLOCK) ? home : 0;
}

}  // namespace

VYX_COMPILED_BODY(free_get_body, "system/tools/tracers/free/get", "library/tools/tracers.vyx", "") {
    static compiled::Home kept;
    Node home = free_home(fn, kept);
    if (!home) return false;
    Cell b = free_get(home);
    stack::store_result_only(&b);
    return true;
}

VYX_COMPILED_BODY(free_put_body, "system/tools/tracers/free/put", "library/tools/tracers.vyx", "block [block!]") {
    static compiled::Home kept;
    Node home = free_home(fn, kept);
    if (!home) return false;
    Cell result = free_put(home, *own_arguments(1));
    stack::store_result_only(&result);
    return true;
}

VYX_COMPILED_BODY(remember_body, "system/tools/tracers/data/remember", "library/tools/tracers.vyx",
                  "values [block!] texts [block!] value [any-type!]") {
    static compiled::Home kept;
    Data d;
    Node t = compiled::home_kept(fn, symbol::make("mold-size"), kept);
    if (!t || !tracers_as_built(t, d.tracers)) return false;
    Cell* args = own_arguments(3);
    remember(d, args[0], args[1], args + 2);
    Cell texts = args[1];
    stack::store_result_only(&texts);
    return true;
}

VYX_COMPILED_BODY(report_body, "system/tools/tracers/data/report", "library/tools/tracers.vyx",
                  "event code offset value [any-type!] ref [any-type!]") {
    static compiled::Home kept;
    Data d;
    if (!data_of(fn, "expr-depth", kept, d)) return false;
    const Cell* given = stack::arguments;
    if (type_of(given) != TYPE_WORD || (type_of(given + 1) != TYPE_NONE && !is_any_block(type_of(given + 1))))
        return false;
    if (!callable_inspect(inspect_f.in(d.home))) return false;
    const Cell* args = own_arguments(5);
    Cell said;
    if (!report(d, args, &said)) return true;
    stack::store_result_only(&said);
    return true;
}

VYX_COMPILED_BODY(save_level_body, "system/tools/tracers/data/save-level", "library/tools/tracers.vyx",
                  "frame [pair!]") {
    static compiled::Home kept;
    Data d;
    if (!data_of(fn, "func-depth", kept, d)) return false;
    Cell frame = *own_arguments(1), result;
    save_level(d, frame, &result);
    stack::store_result_only(&result);
    return true;
}

VYX_COMPILED_BODY(unroll_level_body, "system/tools/tracers/data/unroll-level", "library/tools/tracers.vyx", "") {
    static compiled::Home kept;
    Data d;
    if (!data_of(fn, "subexprs", kept, d)) return false;
    unroll_level(d);
    Cell stk = field_value(d.home, stack_f);
    stk.data1 = blk::size(stk.data2);
    stack::store_result_only(&stk);
    return true;
}

VYX_COMPILED_BODY(inspect_body, "system/tools/tracers/inspector/inspect", "library/tools/tracers.vyx",
                  "data [object!] event [word!] code [any-block! none!] offset [integer!] value [any-type!] "
                  "ref [any-type!]") {
    Cell self = *fn, said;
    Cell* base = stack::top;
    if (!inspect_with(&self, own_arguments(6), &said)) {
        stack::top = base;
        return false;
    }
    if (stack::thrown) return true;
    stack::store_result_only(&said);
    return true;
}

}  // namespace vyx::tracers

namespace vyx::tracers {

namespace {

// Whether the return of a body's own call finds the collector's state as it
// takes it at once (`calls` a block): the call's entry last on `calls`, the
// levels whole and none left behind by the return.
bool own_return_whole(Node h, const Cell& calls) {
    Cell stk = field_value(h, stack_f), subs = field_value(h, subexprs_f);
    if (type_of(&stk) != TYPE_BLOCK || type_of(&subs) != TYPE_BLOCK) return false;
    uint32_t n = blk::size(calls.data2), levels = blk::size(stk.data2), s = blk::size(subs.data2);
    if (calls.data1 >= n || truthy(blk::at(calls.data2, n - 1))) return false;
    if (stk.data1 != 0 || levels % 9 != 0 || int_field(h, period_f) != 9) return false;
    if (levels && int32_t(stack::index_of(stack::arguments)) < pair::x(blk::at(stk.data2, levels - 9)))
        return false;
    return !(subs.data1 < s && type_of(blk::at(subs.data2, s - 1)) != TYPE_INTEGER);
}

// What collector_event leaves after `events` quiet events, taken by the
// listener in its stead: nothing run since, the next event trusted (dirty
// only when `dirty`).
void left_quiet(uint32_t events, bool dirty) {
    trace::delivered += events;
    checked.serial = trace::delivered;
    checked.called_out = false;
    checked.dirty = dirty;
    checked.finished = true;
    checked.quiet = true;
}

// The events the collector's listener takes whole, as its body takes them,
// when each is the event right after the last one the collector finished
// with nothing else run since (its state as it left it): a value fetched or
// pushed (an integer or a word: appended to `fetched` or `pushed`, its text
// left waiting in `fetched'` or `pushed'`), a body's prolog and epilog (the
// function depth counted), the call an interpreted body makes of itself and
// its return (an entry on `calls`). No report is made: the report function
// does not name the event, the collector makes none for it, or it is a push
// the library's inspect leaves. Anything else, and an event that would
// allocate (a block with no room left), call out or leave a level, is
// handed on with nothing changed.
bool taken_at_once(uint32_t event, Node code, const Cell* ref, const Cell* value) {
    constexpr uint32_t TAKEN = trace::EV_FETCH | trace::EV_PUSH | trace::EV_PROLOG | trace::EV_EPILOG |
                               trace::EV_CALL | trace::EV_RETURN;
    if (!(event & TAKEN) || !texts_may_wait) return false;
    bool edge = event & (trace::EV_PROLOG | trace::EV_EPILOG);
    bool own = event & (trace::EV_CALL | trace::EV_RETURN);
    if (event == trace::EV_CALL ? value != nullptr : !edge && (!value || (!own && !may_wait(*value)))) return false;
    if (checked.dirty || trace::delivered != checked.serial || trace::installed.data3 != checked.record ||
        !checked.homes[0])
        return false;
    if (walked(code)) return false;
    Node h = checked.homes[0], tracers = checked.homes[1];
    const EventWords& w = event_words();
    const Cell& word = event == trace::EV_FETCH    ? w.fetch
                       : event == trace::EV_PUSH   ? w.push
                       : event == trace::EV_PROLOG ? w.prolog
                       : event == trace::EV_EPILOG ? w.epilog
                       : event == trace::EV_CALL   ? w.call
                                                   : w.return_;
    Cell filter = field_value(h, event_filter_f);
    checked.trusted = true;
    bool wanted = !truthy(&filter) || checked.filter_answer(filter, word);
    checked.trusted = false;
    if (wanted && !checked.inspect_callable) return false;
    if (wanted && !own) {
        // the report's own tests: no step shown below the top expression,
        // no push shown by the library's inspect without /all
        if (event != trace::EV_PUSH || truthy(sub_exprs_f.in(h))) return false;
        if (int_field(h, expr_depth_f) == 0 && !checked.inspect_own) return false;
    }
    if (event == trace::EV_CALL) {
        Cell calls = field_value(h, calls_f);
        if (!room_in(calls)) return false;
        append_value(calls, Cell{TYPE_LOGIC, 0, 0, 0});
    } else if (event == trace::EV_RETURN) {
        // the return of a body's own call: its entry on `calls` goes
        Cell calls = field_value(h, calls_f);
        if (type_of(&calls) != TYPE_BLOCK || !own_return_whole(h, calls)) return false;
        blk::set_length(&calls, blk::size(calls.data2) - 1);
    } else if (edge) {
        Cell* depth = func_depth_f.in(h);
        if (!checked.plain_data || !depth || type_of(depth) != TYPE_INTEGER) return false;
        if (event == trace::EV_EPILOG && open_call_last(field_value(h, calls_f))) return false;
        int32_t by = event == trace::EV_PROLOG ? 1 : -1;
        set_field(h, func_depth_f, Cell{TYPE_INTEGER, 0, uint32_t(int32_t(depth->data2) + by), 0});
    } else {
        bool fetch = event == trace::EV_FETCH;
        Cell values = field_value(h, fetch ? fetched_f : pushed_f),
             texts = field_value(h, fetch ? fetched2_f : pushed2_f);
        if (!remembers_quietly(tracers, values, texts, *value)) return false;
        // remember, its text waiting
        append_value(values, *value);
        append_waiting(texts, tracers, int32_t(mold_size_f.in(tracers)->data2), *value);
    }
    left_quiet(1, checked.set_below != NO_SET);
    return true;
}

// The events the collector's body takes whole in the listener's stead, with
// no call made, when it is trusted with them (the one right after the last
// it finished, nothing else run since) and they are quietly_taken: a block
// entered or left, an expression ended, a call opened, made or returned.
// One it passes these tests for and then leaves is handed on with the cells
// made for it (true: the event is delivered either way).
bool taken_whole_cells(const Cell* args);
bool taken_whole(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value) {
    constexpr uint32_t TAKEN =
        trace::EV_ENTER | trace::EV_EXIT | trace::EV_EXPR | trace::EV_OPEN | trace::EV_CALL | trace::EV_RETURN;
    if (!(event & TAKEN) || !texts_may_wait) return false;
    if (checked.dirty || trace::delivered != checked.serial || trace::installed.data3 != checked.record ||
        !checked.homes[0])
        return false;
    // (within a path's walk, and at its start, the body takes the event)
    if (walked(code)) return false;
    if (event == trace::EV_ENTER && value && type_of(value) >= TYPE_PATH && type_of(value) <= TYPE_GET_PATH)
        return false;
    Cell args[6];
    trace::cells_for(args, event, code, position, ref, value);
    if (taken_whole_cells(args)) return true;
    // (nothing has run since the cells were made: they go to the tracer)
    trace::hand_on_cells(args, value == stack::top);
    return true;
}

// taken_whole of an event's cells, once its tests are passed.
bool taken_whole_cells(const Cell* args) {
    trace::delivered++;
    // (an event left is handed on trusted as it came)
    const Checked::Marks marks = checked.marks();
    if (collector_event(&trace::installed, args, true)) return true;
    checked.set_marks(marks);
    trace::delivered--;
    return false;
}

// ------------------------------------------------------------ a level kept aside
//
// A block the report never shows (outside the scope of a trace that does not
// go deep) is most often a function's body, and the state its events build
// is undone at its exit. While nothing but the evaluator runs, the listener
// keeps such a level's events aside instead of taking them one by one: the
// block entered, values fetched and pushed, calls opened, actions on plain
// values called and returned, expressions ended. At the block's exit, every
// call in it returned, the level ends as save-level and unroll-level would
// leave it: the five blocks it took from the free list are back there,
// cleared, in the order the unroll puts them; nothing else the collector
// keeps has changed. Any other event (a set, an error, a function's call, a
// path, a paren, a block within, more events than kept), a pair of events,
// or the trace taken down first takes the events kept, in order, as they
// would have been taken when they came.
struct Aside {
    struct Kept {
        uint32_t event;
        Cell cells[6];
        Kept() {}  // (written whole where it is made)
    };
    bool active = false;
    Node block = 0;
    int32_t frame_x = 0;
    uint32_t open_calls = 0;
    uint64_t first = 0;  // the deliveries counted before the block's enter
    std::vector<Kept> events, taking;
};
Aside aside;
constexpr size_t MOST_ASIDE = 48;

// The next record of aside.events, uninitialised (the caller writes it
// whole).
[[gnu::always_inline]] inline Aside::Kept& kept_slot() { return aside.events.emplace_back(); }

void mark_aside() {
    for (const std::vector<Aside::Kept>* v : {&aside.events, &aside.taking})
        for (const Aside::Kept& k : *v) collector::mark_cells(k.cells, k.cells + 6);
}

// An event kept aside taken as the listener takes it when it comes: false
// when it would be handed on.
bool take_kept(Aside::Kept& k) {
    const Cell* c = k.cells;
    if (k.event == trace::EV_FETCH || k.event == trace::EV_PUSH)
        return taken_at_once(k.event, c[1].data2, type_of(c + 4) == TYPE_NONE ? nullptr : c + 4, c + 3);
    if (!texts_may_wait || checked.dirty || trace::delivered != checked.serial ||
        trace::installed.data3 != checked.record || !checked.homes[0])
        return false;
    return taken_whole_cells(c);
}

// The events kept aside, taken in order (each handed on when the listener
// would have handed it on), the count of deliveries as it was then. With
// `ending`, the trace is being taken down: none is handed on.
void take_aside(bool ending = false) {
    if (!aside.active) return;
    aside.active = false;
    aside.taking.swap(aside.events);
    aside.events.clear();
    uint64_t now = trace::delivered;
    trace::delivered = aside.first;
    for (Aside::Kept& k : aside.taking) {
        // the event's cells as cells_for makes them, with its frame then
        if (k.event != trace::EV_ENTER) {
            Cell frame = k.cells[5], value = k.cells[3], ref = k.cells[4];
            trace::cells_for(k.cells, k.event, aside.block, k.cells[2].data2, &ref, &value);
            k.cells[5] = frame;
        }
        if (!stack::thrown && take_kept(k)) continue;
        if (ending) break;
        trace::hand_on_cells(k.cells);
        // (the tracer left: the rest is not heard, as the evaluator leaves)
        if (stack::thrown) break;
    }
    if (ending || stack::thrown) trace::delivered = now;
    aside.taking.clear();
}

void drop_aside() {
    aside.active = false;
    aside.events.clear();
    aside.taking.clear();
}

void settle_aside_at_end() {
    if (!aside.active) return;
    try {
        take_aside(true);
    } catch (...) {
        drop_aside();
    }
}

void taken_down_all() {
    settle_aside_at_end();
    settle_at_end();
}

// A block entered that the report never shows, with the collector's state
// as it left it and room for the level: its events are kept aside.
bool set_aside(Node code, uint32_t position, const Cell* ref, const Cell* value) {
    if (!value || type_of(value) != TYPE_BLOCK || !code || stack::thrown || !texts_may_wait || checked.dirty ||
        trace::delivered != checked.serial || trace::installed.data3 != checked.record || !checked.homes[0] ||
        !checked.plain_data || !checked.inspect_callable || walked(code) || !trace::admitted(ref, value))
        return false;
    Node h = checked.homes[0];
    if (truthy(sub_exprs_f.in(h))) return false;
    Cell scope = field_value(h, scope_filter_f);
    if (type_of(&scope) == TYPE_NONE) return false;
    Cell args[6];
    trace::cells_for(args, trace::EV_ENTER, code, position, ref, value);
    if (type_of(args + 1) != TYPE_BLOCK) return false;
    // (a scope not searched yet for the block counts as showing it)
    checked.trusted = true;
    bool shown = checked.in_scope(scope, at_index(args[1], 0), true);
    checked.trusted = false;
    if (shown) return false;
    // the level as save-level takes it at once and unroll-level gives it
    // back at once: room on the stack, five short plain blocks on a plain
    // free list, a plain path
    Cell stk = field_value(h, stack_f), list = *list_f.in(checked.homes[2]);
    if (!room_in(stk, 9) || stk.data1 != 0 || blk::size(stk.data2) % 9 || int_field(h, period_f) != 9 ||
        !plain_block(list) || length_of(list) < 5 || !plain_block(field_value(h, path_f)))
        return false;
    uint32_t n = blk::size(list.data2);
    for (uint32_t k = n - 5; k < n; k++) {
        const Cell* b = blk::at(list.data2, k);
        if (type_of(b) != TYPE_BLOCK || !plain_block(*b) || blk::size(b->data2) > 40) return false;
    }
    static const bool rooted = collector::add_gc_root_callback(mark_aside);
    (void)rooted;
    trace::taken_down = taken_down_all;
    aside.active = true;
    aside.block = code;
    aside.frame_x = pair::x(args + 5);
    aside.open_calls = 0;
    aside.first = trace::delivered;
    aside.events.clear();
    Aside::Kept& k = aside.events.emplace_back();
    k.event = trace::EV_ENTER;
    std::memcpy(static_cast<void*>(k.cells), args, sizeof args);
    trace::delivered++;
    return true;
}

// An event of the level kept aside: kept, or at the level's exit the level
// ended; false when it is none of those (the events kept are then taken
// first).
bool kept_aside(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value) {
    if (code != aside.block || aside.events.size() >= MOST_ASIDE || stack::thrown || !trace::admitted(ref, value))
        return false;
    // (the event's cells are made when it is taken; its frame is kept)
    Cell args[6];
    args[3] = value ? *value : NONE;
    args[4] = ref ? *ref : NONE;
    args[5] = Cell{TYPE_PAIR, 0, uint32_t(stack::index_of(stack::arguments)), uint32_t(stack::index_of(stack::top))};
    switch (event) {
    case trace::EV_FETCH:
    case trace::EV_PUSH:
    case trace::EV_OPEN:
    case trace::EV_EXPR: break;
    case trace::EV_CALL:
        if (!value || type_of(value) != TYPE_ACTION || !call_runs_nothing(args)) return false;
        aside.open_calls++;
        break;
    case trace::EV_RETURN:
        if (!aside.open_calls || pair::x(args + 5) < aside.frame_x) return false;
        aside.open_calls--;
        break;
    case trace::EV_EXIT: {
        if (aside.open_calls || pair::x(args + 5) < aside.frame_x) return false;
        // the level ends: its blocks back on the free list, as the unroll
        // puts them (the last taken first), cleared
        Cell list = *list_f.in(checked.homes[2]);
        uint32_t n = blk::size(list.data2);
        Cell* five = node_buffer(list.data2)->cells_for_write(n - 5, 5);
        for (int k = 0; k < 5; k++) {
            Cell head = at_index(five[k], 0);
            drop_waiting(head.data2, 0);
            blk::set_length(&head, 0);
        }
        std::reverse(five, five + 5);
        aside.active = false;
        aside.events.clear();
        left_quiet(1, false);
        return true;
    }
    default: return false;
    }
    // (the record written whole: no value-initialised one first)
    Aside::Kept& k = kept_slot();
    k.event = event;
    k.cells[0] = NONE;
    k.cells[1] = NONE;
    k.cells[2] = Cell{TYPE_INTEGER, 0, position, 0};
    std::memcpy(static_cast<void*>(k.cells + 3), args + 3, 3 * sizeof(Cell));
    trace::delivered++;
    return true;
}

void listen(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value) {
    if (!trace::deliverable(code)) return;
    if (aside.active) {
        if (kept_aside(event, code, position, ref, value)) return;
        take_aside();
    } else if (event == trace::EV_ENTER && set_aside(code, position, ref, value)) {
        return;
    }
    if (!stack::thrown && trace::admitted(ref, value) &&
        (taken_at_once(event, code, ref, value) || taken_whole(event, code, position, ref, value)))
        return;
    trace::hand_on(event, code, position, ref, value);
}

// A body's own call with its prolog (`opening`), or its epilog with its own
// return, taken as taken_at_once takes the two in turn, or left whole with
// nothing changed: every test of both is made before either changes the
// state. The own call and its return change only `calls`, the prolog and
// the epilog only `func-depth`; none of the four is reported (the report
// function may name the call or the return: the collector reports neither
// of a body's own call, and it must not name the prolog or the epilog).
bool listen_pair(bool opening, const Cell* fn) {
    if (aside.active || !trace::deliverable(0) || stack::thrown || !texts_may_wait) return false;
    const Cell* value = opening ? nullptr : stack::arguments;
    if (!trace::admitted(fn, nullptr) || !trace::admitted(fn, value)) return false;
    if (checked.dirty || checked.set_below != NO_SET || trace::delivered != checked.serial ||
        trace::installed.data3 != checked.record || !checked.homes[0] || !checked.plain_data)
        return false;
    Node h = checked.homes[0];
    const EventWords& w = event_words();
    Cell filter = field_value(h, event_filter_f);
    bool filtered = truthy(&filter);
    checked.trusted = true;
    bool own_wanted = !filtered || checked.filter_answer(filter, opening ? w.call : w.return_);
    bool edge_wanted = !filtered || checked.filter_answer(filter, opening ? w.prolog : w.epilog);
    checked.trusted = false;
    if ((own_wanted && !checked.inspect_callable) || edge_wanted) return false;
    Cell* depth = func_depth_f.in(h);
    if (!depth || type_of(depth) != TYPE_INTEGER) return false;
    Cell calls = field_value(h, calls_f);
    if (type_of(&calls) != TYPE_BLOCK) return false;
    if (opening) {
        if (!room_in(calls)) return false;
    } else {
        // the return of a body's own call
        if (!plain_block(calls) || !own_return_whole(h, calls)) return false;
    }
    // both taken: the depth, then the entry on `calls`
    int32_t by = opening ? 1 : -1;
    set_field(h, func_depth_f, Cell{TYPE_INTEGER, 0, uint32_t(int32_t(depth->data2) + by), 0});
    if (opening)
        append_value(calls, Cell{TYPE_LOGIC, 0, 0, 0});
    else
        blk::set_length(&calls, blk::size(calls.data2) - 1);
    left_quiet(2, false);
    return true;
}

const compiled::ListenerRow collector_listener{collector_body, listen, listen_pair};

}  // namespace

}  // namespace vyx::tracers
