// The parse engine's less travelled parts: edits of the input (remove,
// insert, change), collect and keep, the trace callback, the keywords that
// run them, and the native that sets an engine up and gives its result.
#include <cstring>
#include <utility>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/call.h"
#include "evaluator/helpers.h"
#include "evaluator/native_table.h"
#include "evaluator/parse_engine.h"
#include "runtime/collector.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace vyx::parse {

namespace detail {

void Keywords::load() {
    keyword_cache.assign(keyword_cache.size(), -1);
    keyword_table = keyword_cache.data();
    keyword_table_size = uint32_t(keyword_cache.size());
    const int32_t raw[K_COUNT] = {
        0, sym::bar, sym::skip, sym::any, sym::some, sym::copy, sym::to, sym::thru, sym::end, sym::remove,
        sym::break_, sym::opt, sym::keep, sym::pick, sym::fail, sym::ahead, sym::while_, sym::into,
        sym::insert, sym::only, int32_t(words::change.data2), sym::if_, sym::not_, sym::quote, sym::collect,
        sym::after, sym::set, sym::case_, sym::reject, sym::none};
    for (int k = 1; k < K_COUNT; k++) sym[k] = symbol::resolve(raw[k]);
    ready = true;
}

// ---- edits

// Runs insert, change or remove on the input at `at` in a call frame of
// its own; answers how much the input grew (negative: shrank).
inline int64_t Engine::edit(int action, uint32_t at, const Cell* value, int32_t part, bool only) {
    close_gap();
    int64_t before = tail();
    stack::push_call_frame(&words::frame_body);
    Cell* s = stack::push(&input);
    s->data1 = at;
    Cell* v = stack::push(value ? value : &NONE_CELL);
    if (action == A_REMOVE) {
        Cell* p = stack::push(&NONE_CELL);
        *p = integer_cell(part);
        reinterpret_cast<act::Remove>(actions::get_action(type_of(s), s, A_REMOVE))(s, p, nullptr);
    } else {
        reinterpret_cast<act::Insert>(actions::get_action(type_of(s), s, action))(s, v, part, only, 1);
    }
    stack::pop_frame_discard();
    unclamped = true;
    int64_t delta = int64_t(tail()) - before;
    grown += delta;
    return delta;
}

void Engine::remove_range(uint32_t from, uint32_t to) {
    from = clamp_index(from);
    to = clamp_index(to);
    if (to < from) std::swap(from, to);
    if (to > from && !remove_into_gap(from, to)) edit(A_REMOVE, from, nullptr, int32_t(to - from), false);
    pos = from;
}

// Takes the elements [from, to) out into the gap; false (nothing done) for
// an input whose removals must go through its action: one with an owner,
// which hears of each; a kind whose remove does more than cut (a hash!
// keeps its index); one a running rule block or a tracer may see. A removal
// before the gap closes it first, so each element between two removals
// moves once as the gap passes it.
bool Engine::remove_into_gap(uint32_t from, uint32_t to) {
    SeriesBuffer* b = series::buffer_of(&input);
    if ((b->flags & series_flag::OWNED) || tracing || interp::tracing ||
        get_handler(type_of(&input), A_REMOVE) != reinterpret_cast<act::Any>(&series::remove) ||
        (in == IN_BLOCK && runs_as_rules(input.data2))) {
        return false;
    }
    if (from < gap_at) close_gap();
    if (gap) {
        uint32_t shift = series::unit_shift(b->unit());
        uint8_t* at = series::element_at(b, gap_at);
        std::memmove(at, at + (gap << shift), (from - gap_at) << shift);
    }
    gap += to - from;
    gap_at = from;
    return true;
}

// The gap's elements leave the buffer at last.
void Engine::cut_gap() {
    series::cut(&input, gap_at, gap);
    gap = 0;
    gap_at = UINT32_MAX;
}

// ---- parens beside the gap
//
// A paren whose code cannot reach the input runs with the gap open: what it
// sees of the world is the same either way, and a loop like
// `any [remove "a" (n: n + 1) | skip]` stays linear. Reaching the input
// needs a value that is it or leads to it (a block, an object, a map, a
// function's code, a watched series), a lookup by name (get, do, load,
// bind ...), a path, or code the engine does not see (a user or library
// function, a port's actor, a reaction to a set word). The check walks the
// paren's cells (nested blocks too: if, loop and the like run them) and
// answers true as soon as any of those may be there, and for a paren too
// big to walk cheaply.

namespace {

// The natives that work on their arguments alone, by word.
constexpr const char* PLAIN_NATIVES[] = {
    "not", "while", "any", "if", "case", "uppercase", "lowercase", "unless", "either", "all", "until",
    "loop", "repeat", "forever", "foreach", "forall", "remove-each", "switch", "print", "prin", "equal?",
    "not-equal?", "strict-equal?", "lesser?", "greater?", "lesser-or-equal?", "greater-or-equal?", "same?",
    "type?", "reduce", "compose", "union", "intersect", "unique", "difference", "exclude", "complement?",
    "dehex", "enhex", "negative?", "positive?", "max", "min", "shift", "to-hex", "sine", "cosine",
    "tangent", "arcsine", "arccosine", "arctangent", "arctangent2", "NaN?", "log-2", "log-10", "log-e",
    "exp", "square-root", "as-pair", "as-point2D", "as-point3D", "as-money", "break", "continue",
    "sign?", "zero?", "checksum", "enbase", "debase", "new-line", "new-line?"};

struct PlainCallables {
    bool native[native_table::COUNT + 1] = {};
    bool action[ACTION_COUNT + 1] = {};
    PlainCallables() {
        for (const native_table::Info& e : native_table::entries)
            for (const char* w : PLAIN_NATIVES)
                if (e.word && std::strcmp(e.word, w) == 0) native[e.number] = true;
        // make runs a spec or opens a port; to makes words (bound ones, that
        // reduce or print would read) out of text; the port actions run
        // the port's actor; a path's action may reach anything.
        for (int a = 1; a <= ACTION_COUNT; a++)
            action[a] = a != A_MAKE && a != A_TO && a != A_EVAL_PATH && a != A_REFLECT && a < A_CREATE;
    }
    bool plain(int type, uint32_t number) const {
        if (type == TYPE_NATIVE) return number <= native_table::COUNT && native[number];
        if (type == TYPE_ACTION) return number <= uint32_t(ACTION_COUNT) && action[number];
        return false;
    }
};

// A word's value, or null when it has none (or its function is not
// running); raises nothing, unlike evaluating it.
const Cell* peek_value(const Cell* w) {
    Node ctx = word::ctx_of(w);
    if (!ctx) return nullptr;
    int32_t index = word::index_of(w);
    if (index < 0) return context::get_value_ptr(word::symbol_of(w), ctx);
    return context::value_at(ctx, index);
}

bool plain_callable(const Cell* v) {
    static const PlainCallables table;
    int t = type_of(v);
    if (t == TYPE_OP) t = op::source_type(v);
    return table.plain(t, v->data1);
}

}  // namespace

// Whether a value, held by a word or written in the paren, may lead to the
// input (blocks written in the paren are walked instead). A word leads
// where its value does: reduce, print and the like evaluate words they are
// given, lit-words among them.
bool Engine::value_may_reach_input(const Cell* v, int depth) const {
    int t = type_of(v);
    switch (t) {
    case TYPE_DATATYPE: case TYPE_UNSET: case TYPE_NONE: case TYPE_LOGIC: case TYPE_CHAR:
    case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_REFINEMENT: case TYPE_ISSUE: case TYPE_TYPESET:
    case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TUPLE: case TYPE_TIME: case TYPE_DATE: case TYPE_MONEY:
    case TYPE_POINT2D: case TYPE_POINT3D:
        return false;
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: {
        if (depth == 0) return true;
        const Cell* value = peek_value(v);
        return value && value_may_reach_input(value, depth - 1);
    }
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
    case TYPE_BINARY: case TYPE_VECTOR:
        return v->data2 == input.data2 || (series::buffer_of(v)->flags & series_flag::OWNED);
    case TYPE_NATIVE: case TYPE_ACTION: case TYPE_OP:
        return !plain_callable(v);
    default:
        return true;
    }
}

bool Engine::paren_may_reach_input(const Cell* paren) const {
    // Blocks still to walk, and a budget of cells: a paren past it is
    // taken as reaching the input.
    Node todo[8];
    int count = 0;
    uint32_t budget = 256;
    todo[count++] = paren->data2;
    while (count) {
        Node b = todo[--count];
        if (b == input.data2) return true;
        uint32_t n = blk::size(b);
        if (n > budget) return true;
        budget -= n;
        const Cell* cells = node_buffer(b)->read_cells();
        for (uint32_t i = 0; i < n; i++) {
            const Cell* c = &cells[i];
            switch (type_of(c)) {
            case TYPE_BLOCK: case TYPE_PAREN:
                if (count == 8) return true;
                todo[count++] = c->data2;
                break;
            case TYPE_SET_WORD:
                // An object's field may have a change handler.
                if (context::is_object_context(word::ctx_of(c))) return true;
                if (value_may_reach_input(c, 3)) return true;
                break;
            case TYPE_PATH: {
                // A call with refinements: a plain callable, then words.
                uint32_t m = blk::size(c->data2);
                const Cell* parts = node_buffer(c->data2)->read_cells();
                if (m == 0 || type_of(&parts[0]) != TYPE_WORD) return true;
                if (value_may_reach_input(&parts[0], 3)) return true;
                for (uint32_t k = 1; k < m; k++)
                    if (type_of(&parts[k]) != TYPE_WORD) return true;
                break;
            }
            default:
                if (value_may_reach_input(c, 3)) return true;
            }
        }
    }
    return false;
}

// Whether a block is the rules of a running parse, or one a parse returns to.
bool Engine::runs_as_rules(Node block) const {
    for (const Engine* e : engines)
        if (e->rules.data2 == block) return true;
    for (const Frame& f : frames)
        if (f.kind == F_BLOCK && (f.a.data2 == block || f.b.data2 == block)) return true;
    return false;
}

// The value after insert or change: a word or get-word gives its value,
// a paren its result. False when an exit is pending.
inline bool Engine::edit_value(const Cell* v, Cell* out) {
    int t = type_of(v);
    if (t == TYPE_WORD || t == TYPE_GET_WORD) {
        *out = word_value(v, false);
        return true;
    }
    if (t == TYPE_PAREN) return eval_paren(v, out);
    *out = *v;
    return true;
}

// ---- collect and keep

inline Frame* Engine::collect_frame(size_t below) {
    for (size_t i = below; i > base; i--)
        if (frames[i - 1].kind == F_COLLECT) return &frames[i - 1];
    return nullptr;
}

inline void Engine::keep_value(const Cell* value) {
    Frame* c = collect_frame(frames.size());
    if (!c) raise_error(err::script_parse_keep);
    Cell blk = c->b;
    Cell v = *value;
    clear_new_line_flag(&v);
    blk::append(&blk, &v);
}

void Engine::keep_part(uint32_t from, uint32_t to, bool pick) {
    from = clamp_index(from);
    to = clamp_index(to);
    if (to < from) to = from;
    if (pick) {
        for (uint32_t k = from; k < to && k < tail(); k++) {
            Cell v;
            series::element_value(&input, phys(k), &v);
            keep_value(&v);
        }
        return;
    }
    Cell v;
    if (to - from == 1)
        series::element_value(&input, phys(from), &v);
    else
        copy_part(from, to, &v);
    Cell* slot = stack::push(&v);
    keep_value(slot);
    stack::top--;
}

// The target of collect into/after, checked.
inline Cell Engine::collect_target(const Cell* w) {
    Cell target = word_value(w, false);
    int t = type_of(&target);
    bool ok = is_series_type(t) && t != TYPE_VECTOR && t != TYPE_IMAGE;
    if (ok && t == TYPE_BINARY && in != IN_BINARY) ok = false;
    if (ok && is_any_string(t) && in == IN_BLOCK) ok = false;
    if (!ok) raise_error(err::script_parse_into_type, &target);
    if (target.data2 == input.data2) raise_error(err::script_parse_into_bad, &target);
    return target;
}

// ---- the trace callback

// The callback told of an event; a false answer stops the parse.
void Engine::report_event(int32_t event) {
    close_gap();
    Cell* saved = stack::top;
    Cell* args = stack::push_slot();
    *args = word::make_cell(TYPE_WORD, context::global, event, -1);
    stack::push(&NONE_CELL);
    args[1] = logic_cell(match);
    Cell* r = stack::push(&rules);
    r->data1 = rpos < rule_count() ? rpos : rule_count();
    Cell* i = stack::push(&input);
    i->data1 = pos;
    Cell* st = stack::push(&NONE_CELL);
    blk::make_at(st, uint32_t(frames.size() - base + 1));
    for (size_t k = base; k < frames.size(); k++) {
        if (frames[k].kind != F_BLOCK) continue;
        Cell b = frames[k].b;
        blk::append(st, &b);
    }
    Cell fn = callback;
    Cell* res = call::call_function(&fn, args, 5);
    if (thrown) return;
    bool go_on = logic::truth(res);
    stack::top = saved;
    clamp();
    if (!go_on) {
        stopped = true;
        tracing = false;
    }
}

// ---- results

// The rule of a change matched: its part of the input becomes the value
// that follows the rule.
Engine::Step Engine::change_result(bool r) {
    if (!has_rule(rpos)) end_error(K_CHANGE);
    Cell rv = rule_at(rpos);
    rpos++;
    if (r) {
        uint32_t from = clamp_index(top().start), to = clamp_index(pos);
        if (to < from) to = from;
        bool only = top().flags & FL_ONLY;
        Cell val;
        if (!edit_value(&rv, &val)) return RESULT;  // a pending exit ends the loop
        Cell* slot = stack::push(&val);
        int64_t grew = edit(A_CHANGE, from, slot, int32_t(to - from), only);
        stack::top--;
        pos = uint32_t(int64_t(to) + grew);
        clamp();
    }
    pop();
    return RESULT;
}

// What a collect made goes into a series (into, after), to a word (set),
// to the collect around it, or becomes the parse's result.
Engine::Step Engine::collect_result(bool r) {
    Frame& f = top();
    Cell blk = f.b, w = f.a;
    uint8_t flags = f.flags;
    Frame* outer = collect_frame(frames.size() - 1);
    Cell* slot = stack::push(&blk);
    if (flags & (FL_INTO | FL_AFTER)) {
        if (r) collect_insert(&w, slot, flags & FL_AFTER);
    } else if (flags & FL_SETWORD) {
        if (r) set_word(&w, slot);
    } else if (outer) {
        if (r) {
            Cell ob = outer->b;
            blk::append(&ob, slot);
        }
    } else {
        result_block = *slot;
    }
    stack::top = slot;
    pop();
    return RESULT;
}

// Inserts a collected block into the series a word holds; after moves
// the word past what went in.
inline void Engine::collect_insert(const Cell* w, Cell* collected, bool after) {
    close_gap();  // the target's owner may run code
    Cell target = collect_target(w);
    Cell* t = stack::push(&target);
    stack::push_call_frame(&words::frame_body);
    Cell* ts = stack::push(t);
    Cell* vs = stack::push(collected);
    uint32_t before = series::length_from_head(ts);
    reinterpret_cast<act::Insert>(actions::get_action(type_of(ts), ts, A_INSERT))(ts, vs, -1, false, 1);
    int64_t grew = int64_t(series::length_from_head(ts)) - before;
    stack::pop_frame_discard();
    unclamped = true;
    if (after) {
        t->data1 = uint32_t(int64_t(t->data1) + grew);
        set_word(w, t);
    }
}

// ---- keywords (see Engine::keyword_handlers)

Engine::Step Engine::remove_(Key k, uint32_t next) {
    need_rule(k, next);
    Cell t = rule_at(next);
    int tt = type_of(&t);
    if (tt == TYPE_PATH) raise_error(err::script_parse_rule, &t);
    if (tt == TYPE_WORD && !is_keyword(&t)) {
        Cell val = word_value(&t, false);
        if (is_series_type(type_of(&val)) && val.data2 == input.data2) {
            // From the position the word holds to the current one.
            remove_range(val.data1, pos);
            rpos = next + 1;
            return RESULT;
        }
    }
    push(F_REMOVE);
    rpos = next;
    return FETCH;
}

Engine::Step Engine::insert_(Key k, uint32_t next) {
    bool only = false;
    uint32_t at = after_only(next, &only);
    if (at >= rule_count()) end_error(k);
    Cell rv = rule_at(at);
    Cell val;
    if (!edit_value(&rv, &val)) return RESULT;
    Cell* slot = stack::push(&val);
    clamp();
    int64_t grew = edit(A_INSERT, pos, slot, -1, only);
    stack::top--;
    pos = uint32_t(int64_t(pos) + (grew > 0 ? grew : 0));
    clamp();
    rpos = at + 1;
    return RESULT;
}

Engine::Step Engine::change_(Key k, uint32_t next) {
    bool only = false;
    uint32_t at = after_only(next, &only);
    need_rule(k, at);
    if (at + 1 >= rule_count()) end_error(k);
    Frame& f = push(F_CHANGE);
    if (only) f.flags |= FL_ONLY;
    rpos = at;
    return FETCH;
}

// keep rule, keep pick rule, keep (paren).
Engine::Step Engine::keep_(Key k, uint32_t next) {
    if (!collect_frame(frames.size())) raise_error(err::script_parse_keep);
    if (next >= rule_count()) end_error(k);
    Cell t = rule_at(next);
    bool pick = false;
    if (keyword_of(&t) == K_PICK) {
        pick = true;
        next++;
        if (next >= rule_count()) end_error(k);
        t = rule_at(next);
    }
    if (type_of(&t) == TYPE_PAREN) {
        rpos = next + 1;
        keep_paren(&t, pick);
        return RESULT;
    }
    need_rule(k, next);
    Frame& f = push(F_KEEP);
    if (pick) f.flags |= FL_PICK;
    rpos = next;
    return FETCH;
}

// Keeps what a paren gives; pick keeps a block's values one by one.
inline void Engine::keep_paren(const Cell* paren, bool pick) {
    Cell val;
    if (!eval_paren(paren, &val)) return;
    Cell* slot = stack::push(&val);
    if (pick && is_series_type(type_of(slot)) && is_any_block(type_of(slot))) {
        uint32_t len = series::length_from_head(slot);
        for (uint32_t i = slot->data1; i < len; i++) {
            Cell e = *blk::at(slot->data2, i);
            keep_value(&e);
        }
    } else {
        keep_value(slot);
    }
    stack::top--;
}

// collect rule, collect set|into|after word rule.
Engine::Step Engine::collect_(Key k, uint32_t next) {
    if (next >= rule_count()) end_error(k);
    Cell t = rule_at(next);
    Key m = keyword_of(&t);
    uint8_t flags = 0;
    Cell w = NONE_CELL;
    if (m == K_SET || m == K_INTO || m == K_AFTER) {
        if (next + 1 >= rule_count()) end_error(k);
        w = rule_at(next + 1);
        if (type_of(&w) != TYPE_WORD) end_error(k);
        flags = m == K_SET ? FL_SETWORD : m == K_INTO ? FL_INTO : FL_AFTER;
        if (flags != FL_SETWORD) collect_target(&w);
        next += 2;
        if (next >= rule_count()) end_error(k);
    }
    need_rule(k, next);
    Cell* slot = stack::push(&NONE_CELL);
    blk::make_at(slot, 8);
    Frame& f = push(F_COLLECT);
    f.b = *slot;
    f.a = w;
    f.flags = flags;
    stack::top--;
    rpos = next;
    return FETCH;
}

// if (paren): the paren's truth is the result.
Engine::Step Engine::if_(Key k, uint32_t next) {
    if (next >= rule_count()) end_error(k);
    Cell p = rule_at(next);
    if (type_of(&p) != TYPE_PAREN) end_error(k);
    Cell val;
    rpos = next + 1;
    if (!eval_paren(&p, &val)) return RESULT;
    pending_result = logic::truth(&val);
    return RESULT;
}

// case word: the word's truth turns case-sensitive matching on or off.
Engine::Step Engine::case_word_(Key k, uint32_t next) {
    if (next >= rule_count()) end_error(k);
    Cell w = rule_at(next);
    if (type_of(&w) != TYPE_WORD) end_error(k);
    Cell v = word_value(&w, false);
    case_ = logic::truth(&v);
    rpos = next + 1;
    return RESULT;
}

// only, pick and after out of place (and a bar, which the fetch ends a
// block at before any handler runs).
Engine::Step Engine::misplaced_(Key, uint32_t) {
    Cell c = rule_at(rpos);
    raise_error(err::script_parse_rule, &c);
}

// Skips the `only` that may follow insert and change.
inline uint32_t Engine::after_only(uint32_t at, bool* only) const {
    if (at < rule_count()) {
        Cell o = rule_at(at);
        if (keyword_of(&o) == K_ONLY) {
            *only = true;
            return at + 1;
        }
    }
    return at;
}

void mark_frames() {
    for (const Frame& f : frames) {
        collector::mark_cell(&f.a);
        collector::mark_cell(&f.b);
    }
    for (Engine* e : engines) {
        collector::mark_cell(&e->input);
        collector::mark_cell(&e->rules);
        collector::mark_cell(&e->result_block);
        collector::mark_cell(&e->callback);
    }
}

}  // namespace detail

using namespace detail;

void init() {
    frames.clear();
    engines.clear();
    frames.reserve(64);
    kw.ready = false;
    collector::add_gc_root_callback(mark_frames);
}

VYX_NATIVE(parse_native, 40, "parse",
           R"~("Matches a series against the rules of the parse dialect and returns whether all of it matched")~"
           R"~( input [binary! any-block! any-string!] rules [block!] /case "Tells upper and lower case apart")~"
           R"~( /part "Matches only a length of the input, or up to a position" length [number! series!])~"
           R"~( /trace "Calls a function at each parse event" callback [function! [event [word!] match? [logic!] rule [block!] input [series!] stack [block!] return: [logic!]]])~"
           R"~( return: [logic! block!])~");
void parse_native(int check, const int* refs) {
    if (check) native_parse_native.check(refs);
    // Refinement positions, read from the spec.
    enum {
        R_CASE = native_parse_native.refinement("case"),
        R_PART = native_parse_native.refinement("part"),
        R_TRACE = native_parse_native.refinement("trace")
    };
    if (!kw.ready) kw.load();
    Cell input = *stack::arguments;
    Cell rules = *(stack::arguments + 1);
    uint32_t tail = series::length_from_head(&input);
    uint32_t index = input.data1 > tail ? tail : input.data1;
    Engine e;
    clear_new_line_flag(&input);
    e.input = input;
    e.in = kind_of_input(type_of(&input));
    e.case_ = refs[R_CASE] >= 0;
    e.pos = index;
    if (refs[R_PART] >= 0) {
        Cell part = *(stack::arguments + refs[R_PART]);
        int64_t lim;
        if (type_of(&part) == TYPE_INTEGER) {
            lim = int64_t(index) + int32_t(part.data2);
        } else if (type_of(&part) == TYPE_FLOAT) {
            // Bounded before the conversion: a length past either end of
            // the input means its tail or the start.
            double d = cell_float(&part);
            if (d != d) {
                Cell w = series::named_word("part");
                raise_error(err::script_invalid_refine_arg, &w, &part);
            }
            if (d > 4294967296.0) d = 4294967296.0;
            if (d < -4294967296.0) d = -4294967296.0;
            lim = int64_t(index) + int64_t(d);
        } else if (type_of(&part) == type_of(&input) && part.data2 == input.data2) {
            lim = part.data1;
        } else {
            Cell w = series::named_word("part");
            raise_error(err::script_invalid_refine_arg, &w, &part);
        }
        if (lim < index) lim = index;
        if (lim > tail) lim = tail;
        e.limit = uint32_t(lim);
    }
    if (refs[R_TRACE] >= 0) {
        e.callback = *(stack::arguments + refs[R_TRACE]);
        e.tracing = type_of(&e.callback) != TYPE_NONE;
    }
    bool ok = e.run(&rules);
    if (thrown) return;
    // A parse the callback stopped answers its match flag, whatever a
    // collect made before.
    if (!e.stopped && type_of(&e.result_block) == TYPE_BLOCK) {
        Cell b = e.result_block;
        stack::store_result_only(&b);
        return;
    }
    Cell res = logic_cell(ok);
    stack::store_result_only(&res);
}

}  // namespace vyx::parse
