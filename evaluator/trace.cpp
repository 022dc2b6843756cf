#include "evaluator/trace.h"

#include <cstring>
#include <vector>

#include "datatypes/function.h"
#include "datatypes/runtime_words.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/compiled.h"
#include "evaluator/interpreter.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/raise.h"

namespace vyx::trace {

uint32_t mask = 0;
bool calls_only = false;
uint64_t delivered = 0;
void (*taken_down)() = nullptr;
// (seen by the collector)
Cell installed{TYPE_NONE, 0, 0, 0};
uint64_t value_types = 0, ref_types = 0;

namespace {

const char* const EVENT_NAMES[] = {"init",  "end",  "prolog", "epilog", "enter", "exit",  "open",  "return",
                                   "fetch", "push", "set",    "call",   "error", "throw", "catch", "expr"};
constexpr int EVENT_COUNT = 16;

bool rooted = false;
// The tracer carries a compiled body that takes an event's cells as they
// are: its calls go the direct road (compiled::call_directly).
bool direct = false;
compiled::EventRoad road;

// The event words, made when a trace begins (an event then costs no lookup).
Cell event_words[EVENT_COUNT];

Cell event_word(uint32_t event) { return event_words[__builtin_ctz(event)]; }

// Each error raised while tracing is one error event, before the unwinding.
void on_error(const VyxError& e) {
    if (!interp::tracing || interp::is_halt(e)) return;
    fire(EV_ERROR, 0, 0, nullptr, &e.value);
}

void mark_series(Node node, std::vector<Node>& seen) {
    SeriesBuffer* b = node_buffer(node);
    if (!b || (b->flags & series_flag::LIBRARY)) return;
    b->flags |= series_flag::LIBRARY;
    if (b->unit() != 16) return;
    seen.push_back(node);
}

}  // namespace

namespace {

// The event bits of the words of a block; with `only_events`, none unless
// every value of the block is a word that names an event.
uint32_t event_bits(const Cell* block, const int32_t* names, bool only_events) {
    uint32_t bits = 0;
    SeriesBuffer* words = node_buffer(block->data2);
    for (uint32_t i = block->data1; i < words->length(); i++) {
        const Cell* w = words->cell_head() + i;
        uint32_t bit = 0;
        if (type_of(w) == TYPE_WORD) {
            int32_t s = symbol::resolve(int32_t(w->data2));
            for (int k = 0; k < EVENT_COUNT; k++)
                if (s == names[k]) bit = 1u << k;
        }
        if (!bit && only_events) return 0;
        bits |= bit;
    }
    return bits;
}

}  // namespace

uint32_t events_mask(const Cell* tracer) {
    // The names first: making symbols may move the spec.
    int32_t names[EVENT_COUNT];
    for (int k = 0; k < EVENT_COUNT; k++) names[k] = symbol::resolve(symbol::make(EVENT_NAMES[k]));
    SeriesBuffer* spec = node_buffer(tracer->data2);
    if (spec->length() > 0 && type_of(spec->cell_head()) == TYPE_BLOCK) return event_bits(spec->cell_head(), names, false);
    // A handler whose spec names no events may name them in a block that
    // opens its body (evaluating that block does nothing).
    const Cell* body = &function::more(tracer)[function::MORE_BODY];
    if (type_of(body) != TYPE_BLOCK) return ALL_EVENTS;
    SeriesBuffer* b = node_buffer(body->data2);
    const Cell* first = b->cell_head() + body->data1;
    if (first >= b->cell_tail() || type_of(first) != TYPE_BLOCK) return ALL_EVENTS;
    uint32_t bits = event_bits(first, names, true);
    return bits ? bits : ALL_EVENTS;
}

void mark_library(const Cell* block) {
    std::vector<Node> pending;
    mark_series(block->data2, pending);
    while (!pending.empty()) {
        Node n = pending.back();
        pending.pop_back();
        SeriesBuffer* b = node_buffer(n);
        for (uint32_t i = 0, len = b->length(); i < len; i++) {
            const Cell* c = b->cell_head() + i;
            int t = type_of(c);
            if (is_any_block(t) || is_any_string(t)) mark_series(c->data2, pending);
        }
    }
}

namespace {

// The series under evaluation and their datatypes (see code_entered).
std::vector<std::pair<Node, int>> walked;

// The datatype the tracer sees a code series as: a block unless it is
// being evaluated as something else.
int code_type(Node code) {
    for (size_t i = walked.size(); i-- > 0;)
        if (walked[i].first == code) return walked[i].second;
    return TYPE_BLOCK;
}

}  // namespace

void code_entered(const Cell* code) { walked.emplace_back(code->data2, type_of(code)); }

void code_left(Node code) {
    for (size_t i = walked.size(); i-- > 0;)
        if (walked[i].first == code) {
            walked.resize(i);
            return;
        }
}

namespace {

// The tracer's six cells for an event, from `args` on.
[[gnu::always_inline]] inline void event_cells(Cell* args, uint32_t event, Node code, uint32_t position,
                                               const Cell* ref, const Cell* value, Cell* arguments, Cell* top) {
    args[0] = event_word(event);
    if (code) {
        uint32_t length = node_buffer(code)->length();
        args[1] = Cell{uint32_t(code_type(code)), 0, code, 0};
        args[2] = Cell{TYPE_INTEGER, 0, position < length ? position : uint32_t(-1), 0};
    } else {
        args[1] = Cell{TYPE_NONE, 0, 0, 0};
        args[2] = Cell{TYPE_INTEGER, 0, uint32_t(-1), 0};
    }
    args[3] = value ? *value : Cell{TYPE_NONE, 0, 0, 0};
    args[4] = ref ? *ref : Cell{TYPE_NONE, 0, 0, 0};
    // (the pair keeps its cell's flags: none)
    args[5] = Cell{TYPE_PAIR, 0, uint32_t(stack::index_of(arguments)), uint32_t(stack::index_of(top))};
}

}  // namespace

void cells_for(Cell* args, uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value) {
    event_cells(args, event, code, position, ref, value, stack::arguments, stack::top);
}

namespace {

// The tracer's call with an event's six cells. The cell under observation
// stays as it is when it sits at the top (`value_on_top`: where a value is
// made before it is pushed). Any other value there is what an earlier call
// left in a free cell: it is cleared, since the collector counts the cell
// in while the tracer runs.
[[gnu::always_inline]] inline void call_with(Cell (&args)[6], bool value_on_top) {
    Cell* saved_arguments = stack::arguments;
    Cell* saved_top = stack::top;
    stack::Frame* saved_frames = stack::frame_top;
    if (!value_on_top) *saved_top = Cell{TYPE_NONE, 0, 0, 0};
    stack::top++;
    delivered++;
    interp::tracing = false;
    Cell* base = stack::top;
    bool done = false;
    if (direct && compiled::room_for(road, base, stack::limit)) {
        // The callee and the cells go where the general call would put them.
        base[0] = installed;
        std::memcpy(static_cast<void*>(base + 1), args, sizeof args);
        done = compiled::call_directly(road, base, &words::interp_callback);
    }
    if (!done) {
        Cell tracer = installed;
        call::call_function_unchecked(&tracer, args, 6, &words::interp_callback);
    }
    interp::tracing = true;
    if (stack::thrown) return;
    stack::frame_top = saved_frames;
    stack::arguments = saved_arguments;
    stack::top = saved_top;
}

// The tracer's call for an event that its listener (if any) left.
[[gnu::always_inline]] inline void call_tracer(uint32_t event, Node code, uint32_t position, const Cell* ref,
                                               const Cell* value) {
    // The event's cells are read before anything is written above the top
    // (the value may be the cell at the top).
    Cell args[6];
    event_cells(args, event, code, position, ref, value, stack::arguments, stack::top);
    call_with(args, value == stack::top);
}

// (fire has found the event in the mask.)
void deliver_general(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value) {
    if (!interp::tracing || type_of(&installed) != TYPE_FUNCTION) return;
    if (code && is_library(code)) return;
    call_tracer(event, code, position, ref, value);
}

}  // namespace

[[gnu::noinline]] void hand_on(uint32_t event, Node code, uint32_t position, const Cell* ref, const Cell* value) {
    call_tracer(event, code, position, ref, value);
}

[[gnu::noinline]] void hand_on_cells(const Cell* cells, bool value_on_top) {
    Cell args[6];
    std::memcpy(static_cast<void*>(args), cells, sizeof args);
    call_with(args, value_on_top);
}

Deliver deliver = deliver_general;
DeliverPair deliver_pair = nullptr;

bool begin(const Cell* tracer) {
    if (interp::tracing || interp::trace_requested) return false;
    if (!rooted) {
        rooted = true;
        collector::add_gc_root_callback([] { collector::mark_cell(&installed); });
        error_raised_hook = on_error;
    }
    installed = *tracer;
    delivered += 2;
    mask = events_mask(tracer) & compiled::events_wanted(tracer);
    direct = compiled::takes_events(tracer, road);
    deliver = road.listener ? road.listener : deliver_general;
    constexpr uint32_t PAIRED = EV_CALL | EV_PROLOG | EV_EPILOG | EV_RETURN;
    deliver_pair = road.listener && (mask & PAIRED) == PAIRED ? road.pair : nullptr;
    value_types = road.value_types;
    ref_types = road.ref_types;
    calls_only = !(mask & ~DECODED_EVENTS);
    for (int k = 0; k < EVENT_COUNT; k++) event_words[k] = word::load(EVENT_NAMES[k]);
    interp::trace_requested = interp::tracing = true;
    fire(EV_INIT, 0, 0, nullptr, nullptr);
    return true;
}

void end() {
    // A pending exit is set aside while the tracer hears the end.
    uint32_t pending = stack::thrown;
    stack::thrown = stack::EXIT_NONE;
    fire(EV_END, 0, 0, nullptr, nullptr);
    if (!stack::thrown) stack::thrown = pending;
    clear();
}

void clear() {
    if (taken_down) taken_down();
    walked.clear();
    installed = Cell{TYPE_NONE, 0, 0, 0};
    mask = 0;
    calls_only = false;
    direct = false;
    road = compiled::EventRoad{};
    deliver = deliver_general;
    deliver_pair = nullptr;
    interp::trace_requested = interp::tracing = false;
}

}  // namespace vyx::trace
