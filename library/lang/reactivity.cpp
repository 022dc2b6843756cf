// The routine of library/lang/reactivity.vyx and the compiled bodies of what
// runs at every change of a reactor's field: check (the reactor's records,
// the queue and its drain), eval-reaction and eval/safe.
//
// object-id: an object's identity as an integer, so that the relation index
// can key a map! by the object a relation watches. The number is the node of
// the object's context, which `same?` compares and which stays the object's
// while anything holds it (the index holds its objects).
//
// The bodies keep the Vyx bodies' data: the relation table and queue of
// system/reactivity, the index and the queue's index of the private object
// around it, read and written as the Vyx bodies do, so that either road can
// take over from the other between two changes. What is rare is left to the
// Vyx body before anything is done: a table inside no-react or out of step
// with its index, a queue changed by other hands, a reaction whose code is
// no block, an eval or eval-reaction redefined.
#include <cstdint>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/routine_table.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/compiled.h"
#include "evaluator/natives.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::reactivity {

bool eval_body(const Cell* fn);
bool eval_reaction_body(const Cell* fn);

namespace {

int32_t object_id(const Cell* obj) { return int32_t(obj->data1); }
VYX_TYPED_ROUTINE(object_id, "object-id", "obj [object!] return: [integer!]");

// The fields the bodies use, of system/reactivity (0) or of the private
// object (1).
enum Field {
    RELATIONS, QUEUE, EVAL_REACTION, EVAL, CHECK, DEBUG,
    INDEX, INDEXED, INDEXED_COUNT, QUEUED, QUEUED_COUNT, FAILED, FIELD_COUNT
};
constexpr const char* FIELD_NAMES[FIELD_COUNT] = {
    "relations", "queue",         "eval-reaction", "eval",         "check",  "debug?",
    "index",     "indexed",       "indexed-count", "queued",       "queued-count", "failed"};
constexpr int FIELD_HOME[FIELD_COUNT] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};

// The two contexts, found through the words of a body (one bound to each),
// for the function record they were found for: a copy of the functions
// rebound to other objects finds its own.
struct Homes {
    Node record = 0;  // the function record, or the context, they were found for
    Node ctx[2] = {0, 0};
    int32_t at[FIELD_COUNT] = {};
    bool ok = false;
};

Homes& homes_for(const Cell* fn, Homes& h, const char* outer_word, const char* inner_word, Node key = 0) {
    if (!key) key = fn->data3;
    if (h.record == key) return h;
    h = Homes{};
    h.record = key;
    // eval's body names no field of system/reactivity: it has the private
    // object's only.
    h.ctx[0] = outer_word ? compiled::home_of(fn, symbol::make(outer_word)) : 0;
    h.ctx[1] = compiled::home_of(fn, symbol::make(inner_word));
    for (int f = 0; f < FIELD_COUNT; f++) {
        Node ctx = h.ctx[FIELD_HOME[f]];
        if (!ctx && !outer_word) continue;
        if (!context::is_object_context(ctx)) return h;
        h.at[f] = context::find_word(ctx, symbol::make(FIELD_NAMES[f]), true);
        if (h.at[f] < 0) return h;
    }
    h.ok = true;
    return h;
}

// A field's value cell: good until the next allocation.
inline Cell* field(const Homes& h, Field f) { return context::value_at(h.ctx[FIELD_HOME[f]], h.at[f]); }
// A field's word, bound to its object (a frame's name).
inline Cell field_word(const Homes& h, Field f) {
    Node ctx = h.ctx[FIELD_HOME[f]];
    return Cell{TYPE_WORD, ctx, uint32_t(symbol::make(FIELD_NAMES[f])), uint32_t(h.at[f])};
}
inline int32_t count_of(const Homes& h, Field f) {
    const Cell* c = field(h, f);
    return type_of(c) == TYPE_INTEGER ? integer::get(c) : INT32_MIN;
}
inline void set_count(const Homes& h, Field f, int32_t n) { *field(h, f) = Cell{TYPE_INTEGER, 0, uint32_t(n), 0}; }

inline Cell id_of(const Cell* obj) { return Cell{TYPE_INTEGER, 0, uint32_t(object_id(obj)), 0}; }
inline Cell truth_cell(bool b) { return Cell{TYPE_LOGIC, b ? 1u : 0u, 0, 0}; }

// pick series n (0-based from the series' index), none past its tail.
inline Cell pick(const Cell* s, uint32_t n) {
    uint32_t i = s->data1 + n;
    if (i >= blk::size(s->data2)) return NONE_CELL;
    return node_buffer(s->data2)->read_cells()[i];
}
inline void poke(const Cell* s, uint32_t n, const Cell& v) {
    uint32_t i = s->data1 + n;
    if (i < blk::size(s->data2)) *node_buffer(s->data2)->cells_for_write(i, 1) = v;
}
inline bool same(Cell a, Cell b) { return block::cells_equal(&a, &b, COMP_SAME); }
// find/only/same on a block: the position found, or none.
Cell find_same(const Cell& list, const Cell& value) {
    Cell v = value;
    for (uint32_t i = list.data1, n = blk::size(list.data2); i < n; i++) {
        Cell c = node_buffer(list.data2)->read_cells()[i];
        if (block::cells_equal(&v, &c, COMP_SAME)) {
            Cell at = list;
            at.data1 = i;
            return at;
        }
    }
    return NONE_CELL;
}
// find/skip pos field 3 for a field that is a word: the position of the
// first record (from pos, every third cell) whose word find takes for it.
Cell find_field(const Cell& pos, const Cell* field) {
    int32_t want = symbol::resolve(word::symbol_of(field));
    const Cell* cells = node_buffer(pos.data2)->read_cells();
    for (uint32_t i = pos.data1, n = blk::size(pos.data2); i < n; i += 3) {
        int t = type_of(cells + i);
        if (is_any_word_type(t) && t != TYPE_ISSUE && symbol::resolve(word::symbol_of(cells + i)) == want) {
            Cell at = pos;
            at.data1 = i;
            return at;
        }
    }
    return NONE_CELL;
}
// Removes the one cell at the position.
void remove_at(const Cell& pos) {
    SeriesBuffer* b = node_buffer(pos.data2);
    uint32_t n = blk::size(pos.data2);
    if (pos.data1 >= n) return;
    Cell* c = b->cells_for_write(pos.data1, n - pos.data1);
    for (uint32_t i = 0; i + 1 < n - pos.data1; i++) c[i] = c[i + 1];
    b->tail -= 16;
}
// clear from the position.
inline void clear_from(const Cell& pos) {
    Cell s = pos;
    blk::set_length(&s, pos.data1);
}

// The queue's records for a reactor: note-queued.
void note_queued(const Homes& h, const Cell* reactor, const Cell* reaction) {
    Cell queue = *field(h, QUEUE);
    int32_t queued_count = count_of(h, QUEUED_COUNT);
    if (type_of(&queue) != TYPE_BLOCK || queued_count == INT32_MIN ||
        int64_t(queued_count) + 4 != int64_t(blk::length(&queue))) {
        set_count(h, QUEUED_COUNT, -1);
        return;
    }
    Cell queued = *field(h, QUEUED);
    Cell id = id_of(reactor);
    Cell list = *map::select_value(&queued, &id, false, false);
    if (type_of(&list) == TYPE_NONE) {
        Cell* slot = stack::push_slot();
        blk::make_at(slot, 2);
        map::put_value(&queued, &id, slot);
        list = *slot;
        stack::top--;
    }
    blk::append(&list, reaction);
    set_count(h, QUEUED_COUNT, queued_count + 4);
}

// The queue from q on is about to be cleared: note-cleared.
void note_cleared(const Homes& h, Cell q) {
    int32_t queued_count = count_of(h, QUEUED_COUNT);
    uint32_t whole = blk::size(q.data2);
    Cell queued = *field(h, QUEUED);
    if (queued_count == int32_t(whole) && q.data1 + 4 >= whole) {
        Cell reactor = pick(&q, 0);
        Cell id = id_of(&reactor);
        Cell list = *map::select_value(&queued, &id, false, false);
        if (type_of(&list) == TYPE_BLOCK) {
            Cell pos = find_same(list, pick(&q, 1));
            if (type_of(&pos) != TYPE_NONE) remove_at(pos);
        }
        set_count(h, QUEUED_COUNT, queued_count - 4);
        return;
    }
    if (queued_count != int32_t(whole)) {
        set_count(h, QUEUED_COUNT, -1);
        return;
    }
    int32_t n = int32_t(q.data1);
    for (; q.data1 < blk::size(q.data2); q.data1 = q.data1 + 4 < blk::size(q.data2) ? q.data1 + 4 : blk::size(q.data2)) {
        Cell reactor = pick(&q, 0);
        Cell id = id_of(&reactor);
        Cell list = *map::select_value(&queued, &id, false, false);
        if (type_of(&list) != TYPE_BLOCK) continue;
        Cell pos = find_same(list, pick(&q, 1));
        if (type_of(&pos) == TYPE_NONE) continue;
        remove_at(pos);
        if (blk::length(&list) == 0) map::remove_key(&queued, &id);
    }
    set_count(h, QUEUED_COUNT, n);
}

// Whether a reactor's reaction waits in the queue (pending?).
bool pending(const Homes& h, const Cell* reactor, const Cell* reaction) {
    Cell queue = *field(h, QUEUE);
    int32_t queued_count = count_of(h, QUEUED_COUNT);
    if (queued_count == int32_t(blk::length(&queue)) || queued_count == int32_t(blk::size(queue.data2))) {
        Cell queued = *field(h, QUEUED);
        Cell id = id_of(reactor);
        Cell list = *map::select_value(&queued, &id, false, false);
        if (type_of(&list) != TYPE_BLOCK) return false;
        Cell found = find_same(list, *reaction);
        return type_of(&found) != TYPE_NONE;
    }
    const Cell* cells = node_buffer(queue.data2)->read_cells();
    for (uint32_t i = 0, n = blk::size(queue.data2); i < n; i += 4)
        if (same(cells[i], *reactor) && i + 1 < n && same(cells[i + 1], *reaction)) return true;
    return false;
}

constexpr uint32_t KEPT_QUEUED_CELLS = 4096;
constexpr int TRY_ALL[2] = {1, -1};
constexpr int SET_ANY[4] = {2, -1, -1, -1};

// eval/safe: the code under try/all; an error is reported and answers none.
// The value is pushed; null when an exit is pending.
Cell* eval_safe(const Homes& h, const Cell* code) {
    Cell* value = compiled::call_native(words::try_, natives::N_TRY, code, 1, TRY_ALL);
    if (!value) return nullptr;
    if (type_of(value) == TYPE_ERROR) {
        Cell args[2] = {*value, *code};
        Cell name = field_word(h, FAILED);
        Cell fn = *field(h, FAILED);
        Cell* base = value;
        call::call_function(&fn, args, 2, &name);
        if (stack::thrown) return nullptr;
        stack::top = base + 1;
        *base = NONE_CELL;
    }
    return value;
}

enum class Ran { NOT_MINE, DONE };

// eval-reaction: the reaction's value pushed (or an exit pending).
Ran eval_reaction(const Homes& h, const Cell* reactor, const Cell* reaction, const Cell* target, bool mark) {
    bool to_word = type_of(target) == TYPE_SET_WORD;
    const Cell* code = to_word || type_of(reaction) == TYPE_BLOCK ? reaction : target;
    if (type_of(code) != TYPE_BLOCK) return Ran::NOT_MINE;
    Cell* base = stack::top;
    Cell* kept = stack::push(reactor);
    stack::push(reaction);
    stack::push(target);
    if (mark) {
        Cell queue = *field(h, QUEUE);
        blk::append(&queue, kept);
        blk::append(&queue, kept + 1);
        blk::append(&queue, kept + 2);
        Cell yes = truth_cell(true);
        blk::append(&queue, &yes);
        note_queued(h, kept, kept + 1);
    }
    Cell* value = eval_safe(h, to_word ? kept + 1 : (type_of(kept + 1) == TYPE_BLOCK ? kept + 1 : kept + 2));
    if (!value) return Ran::DONE;
    if (to_word) {
        Cell args[2] = {kept[2], *value};
        static const Cell set_word = word::load("set");
        Cell* set = compiled::call_native(set_word, natives::N_SET, args, 2, SET_ANY);
        if (!set) return Ran::DONE;
        value = set;
    }
    *base = *value;
    stack::top = base + 1;
    return Ran::DONE;
}

// Whether eval-reaction, and the eval it calls, are still the library's.
inline bool own_eval(const Homes& h) {
    return compiled::runs(field(h, EVAL_REACTION), eval_reaction_body) && compiled::runs(field(h, EVAL), eval_body);
}

// The reaction run as check runs it: by eval-reaction's word. The stack is
// left as it was; false when an exit is pending.
bool run_reaction(const Homes& h, const Cell* reactor, const Cell* reaction, const Cell* target, bool mark) {
    Cell* base = stack::top;
    if (!own_eval(h) || eval_reaction(h, reactor, reaction, target, mark) == Ran::NOT_MINE) {
        Cell args[4] = {*reactor, *reaction, *target, truth_cell(mark)};
        Cell fn = *field(h, EVAL_REACTION);
        Cell name = field_word(h, EVAL_REACTION);
        call::call_function(&fn, args, 4, &name);
    }
    if (stack::thrown) return false;
    stack::top = base;
    return true;
}

Homes check_homes, eval_reaction_homes, eval_homes, on_change_homes;

// check's work on its frame's cells `a` (reactor, /only, field, and the
// locals pos reaction q indexed? list, which hold what the loop walks where
// the collector sees them): false, with nothing done, to leave it to the
// Vyx body. The first change (empty queue) runs its reactions and then
// drains the queue from its tail, as the Vyx body does.
bool check(const Homes& h, Cell* a) {
    Cell relations = *field(h, RELATIONS);
    if (type_of(&relations) != TYPE_BLOCK) return false;
    if (series::is_rs_tail(&relations)) {
        a[0] = NONE_CELL;
        return true;
    }
    // Inside no-react, or with a table the index does not describe: the Vyx
    // body walks the table or indexes it anew.
    Cell indexed = *field(h, INDEXED);
    if (relations.data1 != 0 || type_of(&indexed) != TYPE_BLOCK || indexed.data2 != relations.data2 ||
        indexed.data1 != 0 || count_of(h, INDEXED_COUNT) != int32_t(blk::length(&relations)))
        return false;
    Cell queue = *field(h, QUEUE);
    Cell index = *field(h, INDEX);
    if (type_of(&queue) != TYPE_BLOCK || type_of(&index) != TYPE_MAP || type_of(field(h, QUEUED)) != TYPE_MAP ||
        (series::buffer_of(&queue)->flags & series_flag::OWNED) ||
        (blk::length(&queue) != 0 && count_of(h, QUEUED_COUNT) != int32_t(blk::length(&queue))))
        return false;
    bool only = logic::truth(a + 1);
    Cell id = id_of(a);
    a[3] = *map::select_value(&index, &id, false, false);
    a[6] = truth_cell(true);
    const Cell skip3{TYPE_INTEGER, 0, 3, 0};
    for (;;) {
        if (type_of(a + 3) != TYPE_BLOCK) break;
        if (only) {
            Cell found;
            if (type_of(a + 2) == TYPE_WORD || type_of(a + 2) == TYPE_SET_WORD) {
                found = find_field(a[3], a + 2);
            } else {
                Cell pos = a[3], skip = skip3;
                found = *block::find(&pos, a + 2, nullptr, false, false, false, false, nullptr, &skip, false, false,
                                     false, false);
            }
            if (type_of(&found) == TYPE_NONE) break;
            a[3] = found;
        } else if (series::is_rs_tail(a + 3)) {
            break;
        }
        a[4] = pick(a + 3, 1);
        queue = *field(h, QUEUE);
        bool empty = blk::length(&queue) == 0;
        if (empty || !pending(h, a, a + 4)) {
            Cell target = pick(a + 3, 2);
            if (empty) {
                if (!run_reaction(h, a, a + 4, &target, true)) return true;
                a[5] = *field(h, QUEUE);
                a[5].data1 = blk::size(a[5].data2);
                do {
                    a[5].data1 = a[5].data1 >= 4 ? a[5].data1 - 4 : 0;
                    Cell q = a[5];
                    Cell done = pick(&q, 3);
                    if (logic::truth(&done)) {
                        note_cleared(h, q);
                        clear_from(q);
                    } else {
                        Cell r[3] = {pick(&q, 0), pick(&q, 1), pick(&q, 2)};
                        Cell* kept = stack::push(r);
                        stack::push(r + 1);
                        stack::push(r + 2);
                        if (!run_reaction(h, kept, kept + 1, kept + 2, false)) return true;
                        stack::top = kept;
                        q = a[5];
                        if (q.data1 + 4 >= blk::size(q.data2)) {
                            note_cleared(h, q);
                            clear_from(q);
                        } else {
                            poke(&q, 3, truth_cell(true));
                            a[5] = *field(h, QUEUE);
                            a[5].data1 = blk::size(a[5].data2);
                        }
                    }
                } while (a[5].data1 != 0);
                queue = *field(h, QUEUE);
                clear_from(queue);
                // The Vyx body starts a new map; its reactors' lists are all
                // empty now, and an empty list reads as one not there: a map
                // of a few reactors is kept for the next drain, which then
                // makes no list anew.
                Cell queued = *field(h, QUEUED);
                if (blk::size(queued.data2) > KEPT_QUEUED_CELLS) map::clear_pairs(&queued);
                set_count(h, QUEUED_COUNT, 0);
            } else {
                Cell* kept = stack::push(&target);
                blk::append(&queue, a);
                blk::append(&queue, a + 4);
                blk::append(&queue, kept);
                Cell no = truth_cell(false);
                blk::append(&queue, &no);
                stack::top = kept;
                note_queued(h, a, a + 4);
            }
        }
        a[3].data1 = a[3].data1 + 3 < blk::size(a[3].data2) ? a[3].data1 + 3 : blk::size(a[3].data2);
    }
    a[0] = UNSET_CELL;
    return true;
}

}  // namespace

VYX_COMPILED_BODY(check_body, "system/reactivity/check", "library/lang/reactivity.vyx",
                  "reactor [object!] /only field [word! set-word!]") {
    const Homes& h = homes_for(fn, check_homes, "queue", "queued");
    if (!h.ok || !check(h, stack::arguments)) return false;
    if (!stack::thrown) stack::keep_result_only();
    return true;
}

// A reactor's change handler: the check of the changed field, by check's
// C++ while check is the library's and nothing is traced.
VYX_COMPILED_BODY(reactor_on_change_body, "reactor!/on-change*", "library/lang/reactivity.vyx", "word old new") {
    // Every reactor's handler is a copy bound to its reactor: the contexts
    // are those of the first handler that ran, found again only when a
    // handler's words lead elsewhere.
    // The contexts of `debug?` and `self`, both at the body's top level
    // (where the library's body has them; any other body is left to itself).
    static const int32_t debug_symbol = symbol::make("debug?");
    const Cell body = node_buffer(fn->data3)->read_cells()[function::MORE_BODY];
    if (type_of(&body) != TYPE_BLOCK) return false;
    Node outer = 0, self = 0;
    const Cell* cells = node_buffer(body.data2)->read_cells();
    for (uint32_t i = body.data1, n = blk::size(body.data2); i < n && !self; i++) {
        if (type_of(cells + i) != TYPE_WORD) continue;
        int32_t sym = word::symbol_of(cells + i);
        if (sym == debug_symbol && !outer) outer = word::ctx_of(cells + i);
        if (sym == sym::self) self = word::ctx_of(cells + i);
    }
    if (!outer || !context::is_object_context(self)) return false;
    const Homes& h = homes_for(fn, on_change_homes, "debug?", "trace-change", outer);
    if (!h.ok || logic::truth(field(h, DEBUG)) || !compiled::runs(field(h, CHECK), check_body)) return false;
    // check/only self word, on cells of its own.
    Cell* a = stack::top;
    stack::push(context::owner_of(self));
    Cell only = truth_cell(true);
    stack::push(&only);
    stack::push(stack::arguments);
    for (int i = 0; i < 5; i++) stack::push(&NONE_CELL);
    if (!check(h, a)) {
        stack::top = a + 3;
        Cell fn_check = *field(h, CHECK);
        Cell name = field_word(h, CHECK);
        call::call_function(&fn_check, a, 3, &name);
        if (stack::thrown) return true;
        stack::store_result_only(stack::top - 1);
        return true;
    }
    if (!stack::thrown) stack::store_result_only(a);
    return true;
}

VYX_COMPILED_BODY(eval_reaction_body, "system/reactivity/eval-reaction", "library/lang/reactivity.vyx",
                  "reactor [object!] reaction [block! function!] target /mark") {
    const Homes& h = homes_for(fn, eval_reaction_homes, "queue", "note-queued");
    if (!h.ok || !compiled::runs(field(h, EVAL), eval_body)) return false;
    Cell* a = stack::arguments;
    Cell queue = *field(h, QUEUE);
    if (type_of(&queue) != TYPE_BLOCK || (series::buffer_of(&queue)->flags & series_flag::OWNED)) return false;
    Cell* base = stack::top;
    if (eval_reaction(h, a, a + 1, a + 2, logic::truth(a + 3)) == Ran::NOT_MINE) return false;
    if (stack::thrown) return true;
    stack::store_result_only(base);
    return true;
}

VYX_COMPILED_BODY(eval_body, "system/reactivity/eval", "library/lang/reactivity.vyx", "code [block!] /safe") {
    Cell* a = stack::arguments;
    if (!logic::truth(a + 1)) return false;
    const Homes& h = homes_for(fn, eval_homes, nullptr, "failed");
    if (!h.ok) return false;
    Cell* value = eval_safe(h, a);
    if (!value) return true;
    stack::store_result_only(value);
    return true;
}

}  // namespace vyx::reactivity
