#include "evaluator/compiled.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/runtime_words.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/arg_frame.h"
#include "evaluator/interp_rules.h"
#include "evaluator/native_table.h"
#include "evaluator/natives.h"
#include "evaluator/trap.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace vyx::compiled {

namespace {

std::vector<Entry>& declared() {
    static std::vector<Entry> t;
    return t;
}

// The declarations in the order of their names: a body's number, which the
// library's image keeps in the function's record, is then the same in the
// build that made the image and in every process that takes it in, whatever
// order the declarations were made in. A name declared twice (side by side
// once sorted) ends the start.
const std::vector<Entry>& table() {
    static bool sorted = false;
    std::vector<Entry>& t = declared();
    if (!sorted) {
        std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return std::strcmp(a.name, b.name) < 0; });
        for (size_t i = 1; i < t.size(); i++)
            if (std::strcmp(t[i - 1].name, t[i].name) == 0) {
                std::fprintf(stderr, "*** Boot error: the compiled body of %s is declared twice\n", t[i].name);
                std::exit(254);
            }
        sorted = true;
    }
    return t;
}

// The frame of a call the body makes, named as the Vyx body's call is.
void push_frame_named(const Cell& name) {
    stack::push_frame(name.data2, name.data1, interp::eval_frame_bits());
}

Node home_at(Node block, uint32_t from, int32_t symbol, Home& kept) {
    const Cell* cells = node_buffer(block)->read_cells();
    for (uint32_t i = from, n = blk::size(block); i < n; i++) {
        const Cell* c = cells + i;
        int t = type_of(c);
        if (t == TYPE_BLOCK || t == TYPE_PAREN) {
            if (Node found = home_at(c->data2, c->data1, symbol, kept)) return found;
            cells = node_buffer(block)->read_cells();
        } else if (t >= TYPE_PATH && t <= TYPE_GET_PATH) {
            // A path's first word is bound as any word is (system/view).
            const Cell* first = node_buffer(c->data2)->read_cells() + c->data1;
            if (c->data1 < blk::size(c->data2) && type_of(first) == TYPE_WORD &&
                symbol::resolve(word::symbol_of(first)) == symbol::resolve(symbol) && word::ctx_of(first)) {
                kept.block = c->data2;
                kept.index = c->data1;
                kept.spelling = word::symbol_of(first);
                return word::ctx_of(first);
            }
        } else if (t == TYPE_WORD && symbol::resolve(word::symbol_of(c)) == symbol::resolve(symbol)) {
            kept.block = block;
            kept.index = i;
            kept.spelling = word::symbol_of(c);
            return word::ctx_of(c);
        }
    }
    return 0;
}

Cell* finish_call(Cell* base) {
    if (stack::thrown) return nullptr;
    stack::pop_frame_keep_result();
    stack::top = base + 1;
    return base;
}

}  // namespace

Row::Row(const char* name, const char* module, const char* spec, Body body) {
    declared().push_back(Entry{name, module, spec, body});
}

namespace {

// What a row beside a compiled body declares for it (the events its tracer
// wants, its listener), looked up by the body.
template <class T>
struct BodyEntry {
    Body body;
    T value;
};
template <class T>
std::vector<BodyEntry<T>>& body_table() {
    static std::vector<BodyEntry<T>> t;
    return t;
}

}  // namespace

WantedRow::WantedRow(Body body, Wanted wanted) { body_table<Wanted>().push_back({body, wanted}); }

namespace {
struct Listeners {
    Listener one;
    PairListener pair;
};
}  // namespace

ListenerRow::ListenerRow(Body body, Listener listener, PairListener pair) {
    body_table<Listeners>().push_back({body, {listener, pair}});
}

InstantRow::InstantRow(Body body, Instant instant) {
    for (Entry& e : declared())
        if (e.body == body) e.instant = instant;
}

TrapRow::TrapRow(Body body, Trap trap) {
    for (Entry& e : declared())
        if (e.body == body) e.trap = trap;
}

uint32_t events_wanted(const Cell* tracer) {
    constexpr uint32_t EVERY = 0x1FFFF;
    if (!wanted() || type_of(tracer) != TYPE_FUNCTION) return EVERY;
    for (const BodyEntry<Wanted>& w : body_table<Wanted>())
        if (carries(tracer, w.body)) return w.value(tracer);
    return EVERY;
}

const Entry* begin() { return table().data(); }
const Entry* end() { return table().data() + table().size(); }

bool wanted() {
#ifdef VYX_NO_COMPILED_BODIES
    return false;
#else
    const char* switch_ = std::getenv("VYX_COMPILED");
    return !switch_ || std::string_view(switch_) != "0";
#endif
}

void give(Cell* fn, const Entry* entry) {
    Cell* m = function::more(fn);
    m[function::MORE_CODE] = Cell{TYPE_INTEGER, 0, uint32_t(entry - begin() + 1), 0};
    fn->header |= function::FLAG_COMPILED;
    // A decoded step keeps the callee it relies on, flags and all.
    count_callee_replaced();
}

namespace {

// The bodies a call may run, read from the table at the first call (the
// table is complete once the process runs): none when this run turns them
// off, the image of the library being made with every body given.
struct Callable {
    const Entry* entries = nullptr;
    uint32_t count = 0;
    bool known = false;
};
Callable callable;

[[gnu::noinline]] void learn_callable() {
    callable.entries = begin();
    callable.count = wanted() ? uint32_t(end() - begin()) : 0;
    callable.known = true;
}

// The declaration of the compiled body that calling the function runs, null
// when none. Its number is read only: a write would mark the record's
// buffer as changed.
const Entry* entry_of(const Cell* fn) {
    if (!callable.known) [[unlikely]] learn_callable();
    const Cell code = node_buffer(fn->data3)->read_cells()[function::MORE_CODE];
    if (type_of(&code) != TYPE_INTEGER || code.data2 - 1 >= callable.count) return nullptr;
    return callable.entries + (code.data2 - 1);
}

}  // namespace

bool run(const Cell* fn) {
    const Entry* e = entry_of(fn);
    if (!e) return false;
    Body body = e->body;
    return run_as_body([&]() INLINE_LAMBDA { return body(fn); });
}

Instant instant_of(const Cell* fn) {
    const Entry* e = entry_of(fn);
    return e ? e->instant : nullptr;
}

Trap trap_of(const Cell* fn) {
    const Entry* e = entry_of(fn);
    return e ? e->trap : nullptr;
}

namespace {

// The cells trace::fire gives a tracer: the event word, the code (a block or
// none), the offset, any value and reference, the frame's pair. The types
// of all but the value and the reference are known before the trace begins.
constexpr uint32_t EVENT_CELLS = 6;
constexpr int FIXED_TYPES[EVENT_CELLS][2] = {{TYPE_WORD, TYPE_WORD}, {TYPE_BLOCK, TYPE_NONE},
                                             {TYPE_INTEGER, TYPE_INTEGER}, {0, 0},
                                             {0, 0},                       {TYPE_PAIR, TYPE_PAIR}};

}  // namespace

bool takes_events(const Cell* fn, EventRoad& road) {
    road = EventRoad{};
    if (type_of(fn) != TYPE_FUNCTION || !(fn->header & function::FLAG_COMPILED)) return false;
    if (!callable.known) learn_callable();
    const Cell code = node_buffer(fn->data3)->read_cells()[function::MORE_CODE];
    if (type_of(&code) != TYPE_INTEGER || code.data2 - 1 >= callable.count) return false;
    const interp::ArgFrame* af = interp::arg_frame(fn);
    if (af->count != EVENT_CELLS) return false;
    for (uint32_t k = 0; k < EVENT_CELLS; k++) {
        const interp::ArgSlot& slot = af->slots[k];
        if (slot.kind != interp::ARG_NORMAL) return false;
        if (FIXED_TYPES[k][0] &&
            (!interp::admits(slot.types, FIXED_TYPES[k][0]) || !interp::admits(slot.types, FIXED_TYPES[k][1])))
            return false;
    }
    Body body = callable.entries[code.data2 - 1].body;
    Listeners listeners{nullptr, nullptr};
    for (const BodyEntry<Listeners>& l : body_table<Listeners>())
        if (l.body == body) listeners = l.value;
    road = EventRoad{body, listeners.one, listeners.pair, af->locals, interp::type_mask(&af->slots[3].types),
                     interp::type_mask(&af->slots[4].types)};
    return true;
}

namespace {

// The direct call whose frame waits: the callee's cell, the naming word,
// and what the frame remembers of the caller (its arguments base, whether
// the caller's frames are library code).
struct Waiting {
    Cell* base = nullptr;
    const Cell* name = nullptr;
    Cell* arguments = nullptr;
    uint32_t library_frames = 0;
};
Waiting waiting;

}  // namespace

void own_frame() {
    Cell* base = waiting.base;
    if (!base) [[likely]]
        return;
    waiting.base = nullptr;
    // As the general call pushes it: over the callee, the cells above it.
    Cell* top = stack::top;
    Cell* cells = stack::arguments;
    uint32_t inner = interp::library_frames;
    stack::arguments = waiting.arguments;
    stack::top = cells;
    interp::library_frames = waiting.library_frames;
    interp::push_call_frame(base, true, waiting.name->data2, waiting.name->data1);
    interp::library_frames = inner;
    stack::top = top;
    stack::current_frame()->header |= stack::FRAME_BODY;
}

bool call_directly(const EventRoad& road, Cell* base, const Cell* name) {
    if (stack::thrown) return false;
    // A value or reference its spec refuses: the general call raises the error.
    if (!interp::admits(road.value_types, type_of(base + 4)) || !interp::admits(road.ref_types, type_of(base + 5)))
        return false;
    uint32_t locals = road.locals;
    interp::stack_check();
    if (!before_raise_hook) before_raise_hook = own_frame;
    Cell* arguments = stack::arguments;
    stack::Frame* frames = stack::frame_top;
    // As the general call: the callee, then the arguments and the locals
    // (none; the /local flag off). The function's context is not pointed at
    // them: a compiled body reads its cells on the stack.
    Cell* cells = base + 1;
    if (locals) {
        cells[EVENT_CELLS] = Cell{TYPE_LOGIC, 0, 0, 0};
        for (uint32_t k = EVENT_CELLS + 1; k < EVENT_CELLS + locals; k++) {
            cells[k].header = TYPE_NONE;
            cells[k].data1 = 0;
            cells[k].data2 = 0;
            cells[k].data3 = 0;
        }
    }
    stack::top = cells + EVENT_CELLS + locals;
    stack::arguments = cells;
    // The body runs as library code (the frames it pushes are marked so), as
    // compiled::run runs it.
    const Waiting outer = waiting;
    uint32_t outer_frames = interp::library_frames;
    waiting = Waiting{base, name, arguments, outer_frames};
    interp::library_frames = stack::FRAME_LIBRARY;
    Body body = road.body;
    bool done;
    opaque_frames++;
    try {
        done = body(base);
    } catch (...) {
        interp::library_frames = outer_frames;
        waiting = outer;
        throw;
    }
    opaque_frames--;
    interp::library_frames = outer_frames;
    bool framed = !waiting.base;
    waiting = outer;
    if (done) {
        // a return or exit aimed at the call ends there
        if (framed) interp::take_own_exit();
        if (stack::thrown) return true;
    }
    // The frame goes as it came (the context's values were never moved),
    // the value in the callee's place.
    stack::frame_top = frames;
    stack::arguments = arguments;
    if (done) *base = *cells;
    stack::top = done ? base + 1 : base;
    return done;
}

bool runs(const Cell* value, Body body) {
    if (type_of(value) != TYPE_FUNCTION || !(value->header & function::FLAG_COMPILED)) return false;
    if (!callable.known) [[unlikely]] learn_callable();
    const Cell code = node_buffer(value->data3)->read_cells()[function::MORE_CODE];
    return type_of(&code) == TYPE_INTEGER && code.data2 - 1 < callable.count &&
           callable.entries[code.data2 - 1].body == body;
}

bool poll() {
    if ((stack::thrown | interp::poll_word.load(std::memory_order_relaxed)) == 0) [[likely]]
        return true;
    if (!stack::thrown) interp::serve_poll(stack::arguments + 1);
    return !stack::thrown;
}

Node home_of(const Cell* fn, int32_t symbol) {
    const Cell body = function::more(fn)[function::MORE_BODY];
    Home unkept;
    return type_of(&body) == TYPE_BLOCK ? home_at(body.data2, body.data1, symbol, unkept) : 0;
}

Node home_kept_anew(const Cell* fn, int32_t symbol, Home& kept) {
    const Cell body = function::more(fn)[function::MORE_BODY];
    if (type_of(&body) != TYPE_BLOCK) return 0;
    Node home = 0;
    bool found = false;
    if (kept.body == body.data2 && kept.block) {
        SeriesBuffer* b = node_buffer(kept.block);
        if (b && kept.index < blk::size(kept.block)) {
            const Cell* c = b->read_cells() + kept.index;
            if (type_of(c) == TYPE_WORD && word::symbol_of(c) == kept.spelling) {
                home = word::ctx_of(c);
                found = true;
            }
        }
    }
    if (!found) {
        kept = Home{body.data2, 0, 0};
        home = home_at(body.data2, body.data1, symbol, kept);
    }
    kept.buffer = home && kept.block ? node_buffer(kept.block) : nullptr;
    kept.record = fn->data3;
    kept.moved = buffers_moved;
    kept.cycles = collector::cycles;
    return home;
}

Node NamedHome::of(const Cell* fn) {
    if (!name) name = symbol::make(spelling);
    return home_kept(fn, name, kept);
}

Cell* Field::of(const Cell* obj) { return obj && type_of(obj) == TYPE_OBJECT ? in(obj->data1) : nullptr; }

int32_t Field::symbol() {
    if (!name) name = symbol::make(spelling);
    return name;
}

Cell* Field::find_in(Node c) {
    // A context's node is another context's only after a collection: then
    // the key word at the kept position is read again. Contexts made from one
    // prototype hold its words at the same places: the position found in the
    // last context is tried first in the next.
    if (c != ctx || index < 0 || cycles != collector::cycles) {
        ctx = c;
        slot = nullptr;
        moved = ~uint64_t(0);
        if (index < 0 || uint32_t(index) >= context::word_count(c) ||
            symbol::resolve(word::symbol_of(context::key_word(c, uint32_t(index)))) != symbol::resolve(symbol())) {
            index = context::find_word(c, symbol(), true);
            if (index < 0) return nullptr;
        }
    }
    cycles = collector::cycles;
    Cell* found = context::value_at(c, index);
    // The cell of a context whose values live on the stack moves with calls.
    slot = found && !context::on_stack(c) ? found : nullptr;
    key = slot ? context::key_word(c, uint32_t(index)) : nullptr;
    // (no slot kept: `in` finds the cell again each time)
    moved = slot ? buffers_moved : ~uint64_t(0);
    return found;
}

bool carries(const Cell* value, Body body) {
    if (!value || type_of(value) != TYPE_FUNCTION || !(value->header & function::FLAG_COMPILED)) return false;
    // What a function's record carries, kept by its node until the next
    // collection (which may free the node for another record).
    struct Seen {
        Node record;
        uint32_t cycles;
        Body body;
    };
    static Seen seen[16];
    Seen& s = seen[value->data3 & 15];
    if (s.record != value->data3 || s.cycles != collector::cycles) {
        const Cell code = node_buffer(value->data3)->read_cells()[function::MORE_CODE];
        // the table is complete once a body runs
        static const Entry* const entries = begin();
        static const uint32_t count = uint32_t(end() - begin());
        uint32_t k = code.data2 - 1;
        s = Seen{value->data3, collector::cycles,
                 type_of(&code) == TYPE_INTEGER && k < count ? entries[k].body : nullptr};
    }
    return s.body == body;
}

const Cell* value_as_is(Cell* cell) {
    if (interp::tracing) return nullptr;
    int t = type_of(cell);
    if (t == TYPE_WORD) {
        const Cell* v = interp::peek_word(cell);
        if (!interp::is_plain_value(v)) return nullptr;
        if (int32_t(cell->data3) < 0) interp::keep_index(cell, v);
        return v;
    }
    return interp::self_evaluating[size_t(t)] ? cell : nullptr;
}

uint32_t native_number(const char* word) {
    for (const native_table::Info& info : native_table::entries)
        if (info.word && std::strcmp(info.word, word) == 0) return info.number;
    return 0;
}

Cell* call_native(const Cell& name, uint32_t number, const Cell* args, uint32_t count, const int* refinements) {
    own_frame();
    Cell* base = stack::top;
    push_frame_named(name);
    for (uint32_t i = 0; i < count; i++) stack::push(args + i);
    natives::table[number - 1](0, refinements);
    return finish_call(base);
}

void enter_native_frame(const Cell& name) {
    own_frame();
    push_frame_named(name);
}

Cell* call_try(const Cell& block, bool all, bool error_wanted) {
    Cell b = block;
    return call_try_by(b, all, error_wanted, [&b]() INLINE_LAMBDA { interp::eval_whole_block(&b, false); });
}

Cell* call_action(const Cell& name, int action, const Cell* args, uint32_t count, const int* refinements) {
    own_frame();
    Cell* base = stack::top;
    push_frame_named(name);
    for (uint32_t i = 0; i < count; i++) stack::push(args + i);
    actions::table[action - 1](refinements);
    return finish_call(base);
}

}  // namespace vyx::compiled
