/*
 * Implements the object! datatype. An object cell holds its context node in data1, its class id in
 * data2 and, in data3, a two-cell change-handler record or 0. make and push_new start from a copy
 * of a prototype or from a new context, then add fields from the spec and choose a class id. After
 * that, set_on_set records the on-change and on-deep-change fields, so that later writes through
 * set_values and eval_path call fire_on_change. copy_object copies a context's values, optionally
 * copying their series, and gives each function that needs it a body bound to the copy.
 * register_type installs these routines as the type's action handlers, together with the
 * collector's markers.
 */
#include "datatypes/object.h"

#include <array>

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
#include "datatypes/types.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "runtime/cells.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "datatypes/ownership.h"
#include "runtime/raise.h"

namespace vyx::object {

namespace {

// Starts one below FIRST_CLASS_ID so that the first next_class_id call returns FIRST_CLASS_ID;
// register_type resets it to the same value.
uint32_t class_counter = FIRST_CLASS_ID - 1;

// Answered for an absent field. Callers get it as const: writing a value
// into it would turn every later absent field into that value.
const Cell SHARED_NONE{TYPE_NONE, 0, 0, 0};

// Error and port values are treated as objects wherever a prototype, a source of values or an
// owner is accepted.
inline bool is_object_kind(int t) { return t == TYPE_OBJECT || t == TYPE_ERROR || t == TYPE_PORT; }
inline Cell integer_cell(int32_t v) { return Cell{TYPE_INTEGER, 0, uint32_t(v), 0}; }
inline Cell logic_cell(bool v) { return Cell{TYPE_LOGIC, v ? 1u : 0u, 0, 0}; }
// Symbols are compared only after symbol::resolve, so two symbols that resolve to the same one
// match.
inline int32_t canon(int32_t s) { return symbol::resolve(s); }

inline int32_t sym_on_change() { return word::symbol_of(&words::on_change); }
inline int32_t sym_on_deep_change() { return word::symbol_of(&words::on_deep_change); }

// Fields holding the change handlers are skipped when set_values fires events, by form, and by
// mold unless all is given.
bool is_handler_field(Node ctx, uint32_t i) {
    int32_t s = canon(word::symbol_of(context::key_word(ctx, i)));
    return s == canon(sym_on_change()) || s == canon(sym_on_deep_change());
}

// Types whose values a new object takes copies of rather than sharing.
bool is_copied_series(int t) {
    switch (t) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_PATH:
    case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
        return true;
    default:
        return false;
    }
}

// Replaces every series value of the context by a copy (nested blocks too
// when deep).
void copy_series_values(Node ctx, bool deep) {
    // r[0] keeps the context reachable while each copy allocates; r[1] receives the copy before it
    // is stored.
    collector::Rooted<2> r;
    r[0] = Cell{TYPE_OBJECT, ctx, 0, 0};
    uint32_t n = context::word_count(ctx);
    for (uint32_t i = 0; i < n; i++) {
        Cell v = context::value_at(ctx, 0u)[i];  // an object's values lie side by side
        int t = type_of(&v);
        if (!is_copied_series(t)) continue;
        // A block-like value gets a deep copy only when deep is set; every other listed type gets
        // a flat copy from the value's own index to its length.
        if (deep && is_any_block(t))
            function::copy_deep(&v, &r[1]);
        else
            series::copy_range(&v, v.data1, series::rs_length(&v), &r[1]);
        // The copy keeps the original's header, so a path stays a path and its flags survive; its
        // index is 0 because the copy starts at the original's position.
        r[1].header = v.header;
        r[1].data1 = 0;
        *context::value_at(ctx, i) = r[1];
    }
}

// Makes the object the owner of every field value, each under its own field
// word, and marks it as owning its fields.
void own_fields(const Cell* obj) {
    Node ctx = obj->data1;
    collector::Rooted<1> r;
    r[0] = *obj;
    uint32_t n = context::word_count(ctx);
    for (uint32_t i = 0; i < n; i++) {
        // Most fields hold nothing to own: those are passed over without a
        // call (the values and keys are read again after each bind, which
        // may allocate).
        Cell v = context::value_at(ctx, 0u)[i];
        // Values that ownership::can_own rejects are passed over.
        if (!ownership::can_own(type_of(&v))) continue;
        // The key cell is retyped as a plain word so that it names the field to bind_deep.
        Cell w = *context::key_word(ctx, i);
        w.header = TYPE_WORD;
        ownership::bind_deep(&v, &r[0], &w);
    }
    // The flag is set after all fields are bound; reflect answers it for the owner field.
    context::cell_of(ctx)->header |= context::FLAG_OWNER;
}

// Whether a copy of the object needs its own copy of the body: the body
// names a field of the object (or self), or holds a series (a block, a
// path, a text), of which every copy had its own that the function might
// change in place. A flat body naming no field reads the same in every copy.
bool needs_own_body(Node series, uint32_t head, Node ctx) {
    SeriesBuffer* b = node_buffer(series);
    // Scans only from the body's head index to its tail; cells before head are not looked at.
    for (const Cell* c = b->read_cells() + head, *end = b->read_cells_tail(); c < end; c++) {
        int t = type_of(c);
        // Any series cell at all means the copy needs its own body, whether or not it names a
        // field.
        if (is_series_type(t)) return true;
        bool bindable = t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD ||
                        t == TYPE_REFINEMENT;
        // Only word-like cells count, and only when they name self or one of the context's keys.
        if (bindable && (int32_t(c->data2) == sym::self || context::find_word(ctx, word::symbol_of(c), true) >= 0))
            return true;
    }
    return false;
}

// Makes every function! of the context a new function whose body is bound
// to this context, so that a copy's methods work on the copy. A function
// whose flat body names no field (nor self) would come out the same: the
// copy keeps it, so that a prototype's handlers cost nothing to make an object of
// it (a face's, which hand the object on to a shared function).
//
// A copy's keys are its source's (`like`, when given): what the source's
// keys answered for a body holds for every copy made of it, until a
// collection (which may give the nodes to others), a change of the keys'
// count or a change of the body's cells (a body edited in place: its cells'
// print, which costs a fraction of the search of each word among the keys).
struct OwnBody {
    // like is the source context the answer was computed for; body is the body's series node.
    Node like = 0, body = 0;
    // head is the body's index, keys is like's key count, and cycles is the collector's cycle
    // count when the entry was made.
    uint32_t head = 0, keys = 0, cycles = 0;
    // The body's cell print from cells_print; it changes when the body is edited in place.
    uint64_t print = 0;
    // The cached needs_own_body answer.
    bool needs = false;
};

// Mixes each cell's header and data words into a 64-bit value, two words per multiply, starting at
// head.
uint64_t cells_print(Node series, uint32_t head) {
    SeriesBuffer* b = node_buffer(series);
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const Cell* c = b->read_cells() + head, *end = b->read_cells_tail(); c < end; c++) {
        h = (h ^ c->header ^ (uint64_t(c->data2) << 32)) * 0x100000001B3ull;
        h = (h ^ c->data1 ^ (uint64_t(c->data3) << 32)) * 0x100000001B3ull;
    }
    // Also folds in the total number of cells in the buffer, so cells added or removed before head
    // change the print as well.
    return h ^ (b->read_cells_tail() - b->read_cells());
}
// A sixteen-slot cache. Two bodies hashing to the same slot just replace each other's entry, which
// only costs a new search.
std::array<OwnBody, 16> own_bodies{};

// Without like, every function body is searched again; with like, the cache keyed on like is
// consulted first.
void rebind_functions(Node ctx, Node like = 0) {
    // r[0] roots the context, r[1] the function being replaced (also used as the error argument),
    // and r[2] the body copy.
    collector::Rooted<3> r;
    r[0] = Cell{TYPE_OBJECT, ctx, 0, 0};
    uint32_t n = context::word_count(ctx);
    for (uint32_t i = 0; i < n; i++) {
        Cell fn = context::value_at(ctx, 0u)[i];
        if (type_of(&fn) != TYPE_FUNCTION) continue;
        r[1] = fn;
        Cell body = function::more(&fn)[function::MORE_BODY];
        // A function whose body is not a block raises a bad function definition error naming it.
        if (type_of(&body) != TYPE_BLOCK) raise_error(err::script_bad_func_def, &r[1]);
        bool needs;
        if (like) {
            // Multiplies the body node and keeps the top 4 bits of the 32-bit product, giving a
            // slot from 0 to 15.
            OwnBody& m = own_bodies[(body.data2 * 0x9E3779B1u) >> 28];
            uint32_t keys = context::word_count(like);
            uint64_t print = cells_print(body.data2, body.data1);
            if (m.like == like && m.body == body.data2 && m.head == body.data1 && m.keys == keys &&
                m.print == print && m.cycles == collector::cycles) {
                needs = m.needs;
            } else {
                needs = needs_own_body(body.data2, body.data1, ctx);
                m = OwnBody{like, body.data2, body.data1, keys, collector::cycles, print, needs};
            }
        } else {
            needs = needs_own_body(body.data2, body.data1, ctx);
        }
        if (!needs) continue;
        // The body is deep-copied and then bound to this context, so its words refer to the copy's
        // fields.
        function::copy_deep(&body, &r[2]);
        context::bind(&r[2], ctx, true);
        // fn.data2 is the spec series; it is wrapped as a block at index 0 and shared with the
        // original function.
        Cell spec{TYPE_BLOCK, 0, fn.data2, 0};
        // A compiled body serves the copy as it served the original.
        uint32_t code = 0;
        // Only when the function is flagged compiled and its MORE_CODE slot holds an integer is
        // the code number passed on; otherwise it is 0.
        if (fn.header & function::FLAG_COMPILED) {
            const Cell c = node_buffer(fn.data3)->read_cells()[function::MORE_CODE];
            if (type_of(&c) == TYPE_INTEGER) code = c.data2;
        }
        // Keeps the original's header flags but not its type bits or new-line flag; the new-line
        // flag is put back on the copy below.
        Cell* made = function::push_new(&spec, &r[2], 0, code, fn.header & ~TYPE_MASK & ~FLAG_NEW_LINE);
        Cell copy = *made;
        // After the made value is held in copy, the stack top is moved back to the made cell's
        // slot.
        stack::top = made;
        // The original's new-line flag is kept, so a mold of the object lays out the same way.
        copy.header |= fn.header & FLAG_NEW_LINE;
        // As with every field write in this file, replacing_value is told of the slot before it is
        // overwritten.
        replacing_value(context::value_at(ctx, i));
        *context::value_at(ctx, i) = copy;
    }
}

// Runs after a make spec is evaluated. Set marks are cleared so the changed reflector starts
// empty, and value new-line flags are cleared too.
void clear_marks_and_new_lines(Node ctx) {
    uint32_t n = context::word_count(ctx);
    // With no words, neither key_word nor value_at is asked for index 0.
    if (!n) return;
    Cell* keys = context::key_word(ctx, 0);
    Cell* values = context::value_at(ctx, 0u);
    for (uint32_t i = 0; i < n; i++) {
        keys[i].header &= ~context::WORD_SET_MARK;
        clear_new_line_flag(values + i);
    }
}

// Every field of `src` set in (or added to) the object; answers whether fields were added.
bool merge(Cell* obj, const Cell* src_in) {
    // The source object is rooted, because context::add may allocate as keys are added to the
    // target.
    collector::Rooted<1> r;
    r[0] = *src_in;
    Node ctx = obj->data1;
    uint32_t before = context::word_count(ctx);
    uint32_t n = context::word_count(r[0].data1);
    for (uint32_t i = 0; i < n; i++) {
        int32_t s = word::symbol_of(context::key_word(r[0].data1, i));
        // context::add returns the position of an existing key or of a newly added one; either way
        // the source's value overwrites it.
        int32_t pos = context::add(ctx, s);
        replacing_value(context::value_at(ctx, uint32_t(pos)));
        *context::value_at(ctx, uint32_t(pos)) = *context::value_at(r[0].data1, i);
    }
    // Answers true only if the key count grew. make uses this to decide whether the object gets a
    // new class id.
    return context::word_count(ctx) != before;
}

// Unset values mold as the word unset. Words mold with a leading quote so that reading them back
// gives a word rather than its value.
void write_value(Cell* v, Cell* buffer, bool all, bool flat, int* part, int indent) {
    Cell value = *v;
    int t = type_of(&value);
    if (t == TYPE_UNSET) {
        *part = string::concatenate_literal(buffer, "unset", *part);
    } else if (t == TYPE_WORD) {
        *part = word::write_name(&value, buffer, "'", "", *part);
    } else {
        // Only the local copy loses its new-line flag, so the field itself is not changed.
        clear_new_line_flag(&value);
        *part = block::mold_cell(&value, buffer, false, all, flat, *part, indent);
    }
}

// data3 of an object cell is its change-handler record, or 0 when nothing is watched.
Node handler_record_of(const Cell* obj) { return obj->data3; }

}  // namespace

// Each call hands out the next id; no id is handed out twice until the counter is reset.
uint32_t next_class_id() { return ++class_counter; }
uint32_t last_class_id() { return class_counter; }
void set_last_class_id(uint32_t id) { class_counter = id; }

// Creates a context with room for count words and an object cell with class 0 and no handler
// record.
Cell* make_at(Cell* cell, uint32_t count) {
    Node ctx = context::create(count, false, true, 0, context::KIND_OBJECT);
    *cell = Cell{TYPE_OBJECT, ctx, 0, 0};
    *context::owner_of(ctx) = *cell;
    return cell;
}

// Unlike make_at, this takes an existing context and sets the class id and handler record given to
// it.
Cell* push(Node ctx, uint32_t class_id, Node on_set) {
    Cell obj{TYPE_OBJECT, ctx, class_id, on_set};
    *context::owner_of(ctx) = obj;
    return stack::push(&obj);
}

uint32_t field_count(const Cell* obj) { return context::word_count(obj->data1); }

int32_t find_field(const Cell* obj, int32_t symbol) { return context::find_word(obj->data1, symbol, true); }

// Answers the field's value, or the shared none for an absent word; callers must not write through
// the result.
const Cell* field_ptr(const Cell* obj, const Cell* word) {
    int32_t pos = find_field(obj, word::symbol_of(word));
    if (pos < 0) return &SHARED_NONE;
    return context::value_at(obj->data1, uint32_t(pos));
}

Cell* value_at(const Cell* obj, uint32_t n) { return context::value_at(obj->data1, n); }

void put_field(Cell* obj, int32_t symbol, const Cell* value) {
    // The value is copied out before context::add runs, because add may add a key to this context,
    // which value could point into.
    Cell v = *value;
    int32_t pos = context::add(obj->data1, symbol);
    replacing_value(context::value_at(obj->data1, uint32_t(pos)));
    *context::value_at(obj->data1, uint32_t(pos)) = v;
}

// ------------------------------------------------------------ handlers

Node find_on_set(const Cell* obj) {
    // Finds both handler fields by their words; either one may be absent.
    Node ctx = obj->data1;
    int32_t at[2] = {context::find_word(ctx, sym_on_change(), true),
                     context::find_word(ctx, sym_on_deep_change(), true)};
    // With neither field present the object stays unwatched, and no record is made.
    if (at[0] < 0 && at[1] < 0) return 0;
    for (int k = 0; k < 2; k++) {
        if (at[k] < 0) continue;
        Cell v = *context::value_at(ctx, uint32_t(at[k]));
        // A handler field holding anything other than a function or routine raises an error naming
        // the field and the type it holds.
        if (type_of(&v) != TYPE_FUNCTION && type_of(&v) != TYPE_ROUTINE) {
            Cell w = *context::key_word(ctx, uint32_t(at[k]));
            w.header = TYPE_WORD;
            Cell dt{TYPE_DATATYPE, uint32_t(type_of(&v)), 0, 0};
            raise_error(err::script_bad_field_set, &w, &dt);
        }
    }
    // The record has two cells: cell 0 for on-change and cell 1 for on-deep-change. An absent
    // handler is stored as NO_HANDLER.
    Node record = new_cell_series(2);
    for (int k = 0; k < 2; k++) {
        Cell h{TYPE_CHANGE_HANDLER, 0, NO_HANDLER, 0};
        if (at[k] >= 0) {
            Cell fn = *context::value_at(ctx, uint32_t(at[k]));
            Cell spec{TYPE_BLOCK, 0, fn.data2, 0};
            int count = function::count_locals(&spec, 0, false);
            // Packs the field index into the high 16 bits and the local count into the low 16
            // bits, with a negative count stored as 0; for example, field 3 with 2 locals gives
            // 0x00030002.
            h.data2 = (uint32_t(at[k]) << 16) | (uint32_t(count < 0 ? 0 : count) & 0xFFFF);
            // The spec series is kept so that fire_on_change can tell when the field holds a
            // different function.
            h.data3 = fn.data2;
        }
        SeriesBuffer* b = node_buffer(record);
        *append_cell_to_buffer(b) = h;
    }
    return record;
}

bool has_deep_handler(const Cell* obj) {
    Node rec = handler_record_of(obj);
    // Reads cell 1 of the record, the on-deep-change slot.
    return rec && node_buffer(rec)->cell_head()[1].data2 != NO_HANDLER;
}

void set_on_set(Cell* obj) {
    // Recomputed from the current fields, so a handler added or removed since the last call is
    // picked up here.
    obj->data3 = find_on_set(obj);
    // Code that kept the cells of this object's fields to set them in place
    // (while it was being made, say) must find them again, and see that the
    // object is watched now: kept cells are found again after a move.
    if (obj->data3) buffers_moved++;
    Node ctx = obj->data1;
    *context::owner_of(ctx) = *obj;
    // An object with an on-deep-change handler owns its field values, so in-place changes to them
    // can reach that handler.
    if (has_deep_handler(obj)) own_fields(obj);
}

void fire_on_change(const Cell* owner_in, const Cell* word_in, const Cell* old_value, const Cell* new_value) {
    Cell owner = *owner_in;
    // An unwatched object, or one without an on-change handler, ignores the change.
    if (!owner.data3) return;
    Cell* rec = node_buffer(owner.data3)->cell_head();
    if (rec[0].data2 == NO_HANDLER) return;
    // The field index is taken from the high 16 bits packed by find_on_set.
    uint32_t index = rec[0].data2 >> 16;
    Node ctx = owner.data1;
    Cell fn = *context::value_at(ctx, index);
    // Unlike find_on_set, this call accepts only a function here: a routine or any other value in
    // the field raises an invalid event error.
    if (type_of(&fn) != TYPE_FUNCTION) raise_error(err::script_invalid_obj_evt, &fn);
    // The local count is refreshed when the field's spec differs from the one recorded.
    if (rec[0].data3 != fn.data2) {
        // The field holds another function now: its local count is taken anew.
        Cell spec{TYPE_BLOCK, 0, fn.data2, 0};
        int count = function::count_locals(&spec, 0, false);
        // The record's cells are fetched again before writing, rather than reusing the pointer
        // taken before count_locals ran.
        rec = node_buffer(owner.data3)->cell_head();
        rec[0].data2 = (index << 16) | (uint32_t(count < 0 ? 0 : count) & 0xFFFF);
        rec[0].data3 = fn.data2;
    }
    Cell args[3] = {*word_in, *old_value, *new_value};
    // The word is passed as a plain word, keeping its other header bits but not its new-line flag.
    args[0].header = TYPE_WORD | (args[0].header & ~TYPE_MASK & ~FLAG_NEW_LINE);
    // The word is bound to this object when it belongs to another context.
    if (word::ctx_of(&args[0]) != ctx) context::bind_word(ctx, &args[0]);
    Cell* saved = stack::top;
    call::call_function(&fn, args, 3, &words::on_change);
    // On a throw the stack is left as it is, so the thrown value stays on it for the caller.
    if (!stack::thrown) stack::top = saved;
}

void fire_on_deep_change(const Cell* owner_in, const Cell* field, const Cell* target, const Cell* action,
                         const Cell* new_value, int32_t index, int32_t part) {
    Cell owner = *owner_in;
    // Unlike on-change, a deep change on an object with no handler record raises an error.
    if (!owner.data3) raise_error(err::script_invalid_obj_evt, &owner);
    Cell* rec = node_buffer(owner.data3)->cell_head();
    if (rec[1].data2 == NO_HANDLER) return;
    Cell fn = *context::value_at(owner.data1, rec[1].data2 >> 16);
    // A deep-handler field that no longer holds a function is ignored silently.
    if (type_of(&fn) != TYPE_FUNCTION) return;
    // The seven arguments are owner, field, target, action, the new value (or none when no new
    // value is given), index and part.
    Cell args[7] = {owner,
                    *field,
                    *target,
                    *action,
                    new_value ? *new_value : Cell{TYPE_NONE, 0, 0, 0},
                    integer_cell(index),
                    integer_cell(part)};
    Cell* saved = stack::top;
    call::call_function(&fn, args, 7, &words::on_deep_change);
    if (!stack::thrown) stack::top = saved;
}

// A block gives field i its i-th item, or none past the block's end. An object gives each field
// the value of its same-named field. With only, or any other value, every field gets the value
// itself.
void set_values(Cell* obj_in, const Cell* value_in, bool any, bool only, bool some) {
    collector::Rooted<3> r;
    Cell& obj = r[0];
    Cell& value = r[1];
    Cell& item = r[2];
    obj = *obj_in;
    value = *value_in;
    Node ctx = obj.data1;
    uint32_t n = context::word_count(ctx);
    int vt = type_of(&value);
    for (uint32_t i = 0; i < n; i++) {
        if (!only && vt == TYPE_BLOCK) {
            uint32_t len = blk::length(&value);
            item = i < len ? *blk::at(value.data2, value.data1 + i) : SHARED_NONE;
        } else if (!only && is_object_kind(vt)) {
            int32_t pos = context::find_word(value.data1, word::symbol_of(context::key_word(ctx, i)), true);
            // Fields missing from a source object keep their value and fire no event.
            if (pos < 0) continue;
            item = *context::value_at(value.data1, uint32_t(pos));
        } else {
            item = value;
        }
        // An unset item raises an error naming the field, unless any or some is given.
        if (!any && !some && type_of(&item) == TYPE_UNSET) {
            Cell w = *context::key_word(ctx, i);
            w.header = TYPE_WORD;
            raise_error(err::script_need_value, &w);
        }
        // With some, a none item leaves the field unchanged.
        if (some && type_of(&item) == TYPE_NONE) continue;
        Cell* saved = stack::top;
        // The old and new values are pushed so they stay on the stack while the handler runs.
        Cell* old = stack::push(context::value_at(ctx, i));
        Cell* now = stack::push(&item);
        replacing_value(context::value_at(ctx, i));
        *context::value_at(ctx, i) = item;
        // The set mark is what the changed reflector lists.
        context::key_word(ctx, i)->header |= context::WORD_SET_MARK;
        // Writes to the handler fields themselves never fire on-change.
        if (obj.data3 && !is_handler_field(ctx, i)) {
            Cell* key = stack::push(context::key_word(ctx, i));
            key->header = TYPE_WORD;
            fire_on_change(&obj, key, old, now);
            // On a throw the loop stops and the stack is left as it is; later fields are not set.
            if (stack::thrown) return;
        }
        stack::top = saved;
    }
}

// Values are not evaluated. For example, [a: b: 1 c: x] sets a and b to 1 and c to the word x.
bool add_spec_words(Node ctx, const Cell* spec_in, bool raw) {
    collector::Rooted<2> r;
    Cell& spec = r[0];
    r[1] = Cell{TYPE_OBJECT, ctx, 0, 0};
    spec = *spec_in;
    uint32_t before = context::word_count(ctx);
    uint32_t len = blk::length(&spec);
    for (uint32_t i = 0; i < len;) {
        Cell c = *blk::at(spec.data2, spec.data1 + i);
        if (type_of(&c) != TYPE_SET_WORD) {
            i++;
            continue;
        }
        // A run of set-words all take the value that follows it.
        uint32_t end = i;
        while (end < len && type_of(blk::at(spec.data2, spec.data1 + end)) == TYPE_SET_WORD) end++;
        // A run of set-words at the end of the spec gets none.
        Cell v = end < len ? *blk::at(spec.data2, spec.data1 + end) : SHARED_NONE;
        // Unless raw is given, the words true, yes and on become logic true, the words false, no
        // and off become false, and none becomes none.
        if (!raw && type_of(&v) == TYPE_WORD) {
            int32_t s = canon(word::symbol_of(&v));
            if (s == canon(sym::true_) || s == canon(sym::yes) || s == canon(sym::on))
                v = logic_cell(true);
            else if (s == canon(sym::false_) || s == canon(sym::no) || s == canon(sym::off))
                v = logic_cell(false);
            else if (s == canon(sym::none))
                v = SHARED_NONE;
        }
        for (uint32_t k = i; k < end; k++) {
            int32_t s = word::symbol_of(blk::at(spec.data2, spec.data1 + k));
            int32_t pos = context::add(ctx, s);
            replacing_value(context::value_at(ctx, uint32_t(pos)));
            *context::value_at(ctx, uint32_t(pos)) = v;
        }
        // Skips past the shared value; that value is never read as a set-word itself.
        i = end + 1;
    }
    // Answers whether the key count grew.
    return context::word_count(ctx) != before;
}

Cell* push_new(const Cell* spec_in, const Cell* proto_in, bool raw) {
    collector::Rooted<3> r;
    r[0] = *spec_in;
    r[1] = proto_in ? *proto_in : SHARED_NONE;
    bool has_proto = is_object_kind(type_of(&r[1]));
    if (has_proto) {
        // The prototype is copied without its handlers; set_on_set finds the handlers again below.
        copy_object(&r[1], &r[2], false, false, nullptr);
        // The header is reset to a plain object!, so an error or port prototype gives an object.
        r[2].header = TYPE_OBJECT;
    } else {
        make_at(&r[2], 4);
        r[2].data2 = next_class_id();
    }
    bool added = add_spec_words(r[2].data1, &r[0], raw);
    // A copy keeps the prototype's class only if the spec added no field.
    if (has_proto && added) r[2].data2 = next_class_id();
    set_on_set(&r[2]);
    return stack::push(&r[2]);
}

Cell* wrap_context(Node ctx, uint32_t class_id) {
    uint32_t n = context::word_count(ctx);
    SeriesBuffer* b = node_buffer(context::cell_of(ctx)->data2);
    // Only a context with an empty value list is filled: it gets one unset value per key.
    if (b->length() == 0)
        for (uint32_t i = 0; i < n; i++) {
            // The buffer is fetched again for every append rather than kept across one.
            b = node_buffer(context::cell_of(ctx)->data2);
            *append_cell_to_buffer(b) = Cell{TYPE_UNSET, 0, 0, 0};
        }
    return push(ctx, class_id, 0);
}

Cell* copy_object(const Cell* obj_in, Cell* target, bool keep_handlers, bool deep, const Cell* types) {
    collector::Rooted<3> r;
    Cell& src = r[0];
    Cell& copy = r[1];
    src = *obj_in;
    if (types) r[2] = *types;
    Node from = src.data1;
    uint32_t n = context::word_count(from);
    // The new context is created from from's keys, with room for n words.
    Node ctx = context::create(n, false, true, from, context::KIND_OBJECT);
    // The copy keeps the source's type and header flags and its class id. It keeps the handler
    // record only when keep_handlers is set.
    copy = Cell{(src.header & ~TYPE_MASK) | uint32_t(type_of(&src)), ctx, src.data2, keep_handlers ? src.data3 : 0};
    *context::owner_of(ctx) = copy;
    if (n) {
        Cell* values = context::value_at(ctx, 0u);
        const Cell* given = context::value_at(from, 0u);
        Cell* keys = context::key_word(ctx, 0);
        for (uint32_t i = 0; i < n; i++) {
            replacing_value(values + i);
            values[i] = given[i];
            // Values are copied as they are and set marks are cleared, so the copy's changed list
            // starts empty.
            keys[i].header &= ~context::WORD_SET_MARK;
        }
    }
    // The copy does not own its fields until set_on_set or modify with owner makes it do so.
    context::cell_of(ctx)->header &= ~context::FLAG_OWNER;
    if (types) {
        if (deep) {
            // A deep typed copy of an object that is already being copied raises an error rather
            // than recursing.
            if (is_cycle_found(from)) raise_error(err::internal_no_cycle);
        }
        CycleGuard guard(from);
        // With types, functions are rebound without the cache, and copy_typed_series then copies
        // the values matching the given types.
        rebind_functions(ctx);
        Cell values{TYPE_BLOCK, 0, context::cell_of(ctx)->data2, 0};
        block::copy_typed_series(&values, 0, n, 1, &r[2], deep);
    } else {
        if (deep) copy_series_values(ctx, true);
        // The cache is keyed on the source context, so repeated copies of one prototype search
        // each body only once.
        rebind_functions(ctx, from);
    }
    // When the handlers are kept and there is a deep handler, the record is rebuilt for the copy
    // and the copy takes ownership of its fields.
    if (keep_handlers && has_deep_handler(&copy)) set_on_set(&copy);
    *target = copy;
    return target;
}

Cell* make(const Cell* proto_in, const Cell* spec_in, Cell* target) {
    collector::Rooted<3> r;
    Cell& proto = r[0];
    Cell& spec = r[1];
    Cell& obj = r[2];
    proto = *proto_in;
    spec = *spec_in;
    bool has_proto = is_object_kind(type_of(&proto));
    int st = type_of(&spec);
    // Only a block or an object can serve as the spec.
    if (st != TYPE_BLOCK && st != TYPE_OBJECT) raise_error(err::syntax_malconstruct, &spec);
    if (has_proto) {
        copy_object(&proto, &obj, false, false, nullptr);
        obj.header = TYPE_OBJECT;
    } else {
        make_at(&obj, 4);
    }
    Node ctx = obj.data1;
    bool added;
    // An object spec is merged field by field, its series values are copied, and the functions are
    // rebound to the new context.
    if (st == TYPE_OBJECT) {
        added = merge(&obj, &spec);
        copy_series_values(ctx, false);
        rebind_functions(ctx);
    } else {
        // bind_walk adds the spec's set-words as keys and answers whether any were added; the spec
        // is then bound and evaluated.
        added = context::bind_walk(ctx, &spec);
        context::bind(&spec, ctx, true);
        // A copy of a prototype gets its own series values before the spec runs, so the spec's
        // code cannot change the prototype's series.
        if (has_proto) copy_series_values(ctx, false);
        Cell* saved = stack::top;
        call::eval_block(&spec, true);
        // On a throw the answer is nullptr and the stack is left for the exit to unwind.
        if (stack::thrown) return nullptr;
        stack::top = saved;
        clear_marks_and_new_lines(ctx);
    }
    // The prototype's class id is kept only when no field was added; with no prototype, or with
    // added fields, a new id is taken.
    obj.data2 = (added || !has_proto) ? next_class_id() : proto.data2;
    set_on_set(&obj);
    *target = obj;
    return target;
}

namespace {

const Cell* make_handler(Cell* proto, Cell* spec, int) {
    collector::Rooted<1> r;
    // nullptr from make means a throw is pending, so the argument slot is answered unchanged.
    if (!make(proto, spec, &r[0])) return stack::arguments;  // an exit is on its way
    *stack::arguments = r[0];
    return stack::arguments;
}

// Missing fields and unset values met by a path.
[[noreturn]] void raise_path(const Cell* path, const Cell* element) {
    // A missing path is reported as none.
    Cell p = path ? *path : Cell{TYPE_NONE, 0, 0, 0};
    Cell e = *element;
    raise_error(err::script_unset_path, &p, &e);
}

}  // namespace

// With value null this is a get: a missing field or an unset value raises an error. Otherwise it
// sets an existing field and fires on-change.
const Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, bool) {
    int et = type_of(element);
    if (et != TYPE_WORD && et != TYPE_SET_WORD && et != TYPE_GET_WORD && et != TYPE_LIT_WORD) {
        Cell p = path ? *path : Cell{TYPE_NONE, 0, 0, 0};
        raise_error(err::script_invalid_path, &p, element);
    }
    Cell obj = *parent;
    Node ctx = obj.data1;
    int32_t pos = context::find_word(ctx, word::symbol_of(element), true);
    if (!value) {
        if (pos < 0) raise_path(path, element);
        Cell* v = context::value_at(ctx, uint32_t(pos));
        if (type_of(v) == TYPE_UNSET) raise_path(path, element);
        return v;
    }
    // self cannot be the target of a set through a path.
    if (canon(word::symbol_of(element)) == canon(sym::self)) {
        Cell p = path ? *path : Cell{TYPE_NONE, 0, 0, 0};
        raise_error(err::script_invalid_path, &p, element);
    }
    // A set never adds a field; an unknown word raises an error.
    if (pos < 0) raise_path(path, element);
    Cell incoming = *value;
    Cell* saved = stack::top;
    // The old value and the key word are pushed, so they stay on the stack while the handler runs.
    Cell* old = stack::push(context::value_at(ctx, uint32_t(pos)));
    Cell* key = stack::push(context::key_word(ctx, uint32_t(pos)));
    key->header = TYPE_WORD;
    replacing_value(context::value_at(ctx, uint32_t(pos)));
    *context::value_at(ctx, uint32_t(pos)) = incoming;
    context::key_word(ctx, uint32_t(pos))->header |= context::WORD_SET_MARK;
    if (obj.data3) {
        Cell* now = stack::push(&incoming);
        fire_on_change(&obj, key, old, now);
        // On a throw the stack is left as it is.
        if (stack::thrown) return value;
    }
    stack::top = saved;
    return value;
}

int compare(Cell* a, Cell* b, int op) {
    // An object compares only with an object; any other type is not comparable.
    if (type_of(b) != TYPE_OBJECT) return NOT_COMPARABLE;
    Node ca = a->data1, cb = b->data1;
    // The same context is always equal.
    if (ca == cb) return 0;
    // Under COMP_SAME, two different contexts are never the same.
    if (op == COMP_SAME) return -1;
    bool seen_a = is_cycle_found(ca), seen_b = is_cycle_found(cb);
    // If either context is already being compared, both being so counts as equal; otherwise the
    // answer is unequal.
    if (seen_a || seen_b) return seen_a && seen_b ? 0 : -1;
    uint32_t na = context::word_count(ca), nb = context::word_count(cb);
    // An object with more fields orders after one with fewer.
    if (na != nb) return na > nb ? 1 : -1;
    CyclePairGuard guard(ca, cb);
    // All word types compare as one group, and integer, float and percent as another, so 1 and 1.0
    // reach the value comparison instead of differing by type.
    auto group = [](int t) {
        if (is_any_word_type(t)) return int(TYPE_WORD);
        if (t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT) return int(TYPE_INTEGER);
        return t;
    };
    for (uint32_t i = 0; i < na; i++) {
        int32_t sa = canon(word::symbol_of(context::key_word(ca, i)));
        int32_t sb = canon(word::symbol_of(context::key_word(cb, i)));
        if (sa != sb) return sa < sb ? -1 : 1;
        Cell va = *context::value_at(ca, i), vb = *context::value_at(cb, i);
        int ta = group(type_of(&va)), tb = group(type_of(&vb));
        if (ta != tb) return ta < tb ? -1 : 1;
        act::Any h = get_handler(type_of(&va), A_COMPARE);
        int ordering;
        // A type without a compare handler is equal only when all three payload words match;
        // otherwise it is unequal.
        if (!h)
            ordering = (va.data1 == vb.data1 && va.data2 == vb.data2 && va.data3 == vb.data3) ? 0 : -1;
        else
            ordering = reinterpret_cast<act::Compare>(h)(&va, &vb, op);
        // Values that have no order (none, logic, functions ...) still tell
        // equal from unequal: equal ones let the next field decide.
        if (ordering == NOT_COMPARABLE && h)
            ordering = reinterpret_cast<act::Compare>(h)(&va, &vb, COMP_EQUAL) == 0 ? 0 : -1;
        // Values that are still not comparable count as unequal, so the loop returns -1.
        if (ordering == NOT_COMPARABLE) ordering = -1;
        if (ordering != 0) return ordering;
    }
    return 0;
}

// Builds a block of set-word and value pairs. Each set-word is bound to this context at its own
// index.
Cell* body(const Cell* object, Cell* out, bool new_lines) {
    Cell obj = *object;
    Node ctx = obj.data1;
    uint32_t n = context::word_count(ctx);
    collector::Rooted<1> r;
    r[0] = obj;
    blk::make_at(out, n * 2);
    for (uint32_t i = 0; i < n; i++) {
        Cell w = *context::key_word(ctx, i);
        w.header = TYPE_SET_WORD | (new_lines ? FLAG_NEW_LINE : 0);
        w.data1 = ctx;
        w.data3 = i;
        blk::append(out, &w);
        Cell v = *context::value_at(ctx, i);
        // Words and paths are turned into their literal forms, so evaluating the body gives them
        // back as values.
        if (type_of(&v) == TYPE_WORD) set_cell_type(&v, TYPE_LIT_WORD);
        else if (type_of(&v) == TYPE_PATH) set_cell_type(&v, TYPE_LIT_PATH);
        if (!new_lines) v.header &= ~FLAG_NEW_LINE;
        blk::append(out, &v);
    }
    return out;
}

void reflect(Cell* value, int field) {
    int32_t f = canon(field);
    Cell obj = *value;
    Node ctx = obj.data1;
    uint32_t n = context::word_count(ctx);
    collector::Rooted<2> r;
    r[0] = obj;
    Cell& out = r[1];
    // words lists every key and changed lists only the keys set since the marks were last cleared;
    // both are bound to this context.
    if (f == canon(sym::changed) || f == canon(sym::words)) {
        bool only_changed = f == canon(sym::changed);
        blk::make_at(&out, n);
        for (uint32_t i = 0; i < n; i++) {
            Cell w = *context::key_word(ctx, i);
            if (only_changed && !(w.header & context::WORD_SET_MARK)) continue;
            w.header = TYPE_WORD;
            w.data1 = ctx;
            w.data3 = i;
            blk::append(&out, &w);
        }
    } else if (f == canon(sym::class_)) {
        // class answers the class id as an integer.
        out = integer_cell(int32_t(obj.data2));
    } else if (f == canon(sym::values)) {
        blk::make_at(&out, n);
        for (uint32_t i = 0; i < n; i++) {
            Cell v = *context::value_at(ctx, i);
            blk::append(&out, &v);
        }
    } else if (f == canon(sym::body)) {
        body(&obj, &out, true);
    } else if (f == canon(sym::owner)) {
        // owner tells whether the object owns its fields, and is-events whether it has a handler
        // record.
        out = logic_cell(context::cell_of(ctx)->header & context::FLAG_OWNER);
    } else if (f == canon(sym::is_events)) {
        out = logic_cell(obj.data3 != 0);
    } else {
        // Any other reflector raises an error.
        raise_error(err::internal_not_done);
    }
    *stack::arguments = out;
}

int form(Cell* value, Cell* buffer, int part) {
    // An object already being formed is written as a cycle marker.
    if (mold_cycle_marker(value, buffer, &part, false)) return part;
    Node ctx = value->data1;
    CycleGuard guard(ctx);
    uint32_t n = context::word_count(ctx);
    bool first = true;
    // Stops as soon as part is no longer positive.
    for (uint32_t i = 0; i < n && part > 0; i++) {
        if (is_handler_field(ctx, i)) continue;
        if (!first) part = string::concatenate_literal(buffer, "\n", part);
        first = false;
        Cell w = *context::key_word(ctx, i);
        part = word::write_name(&w, buffer, "", ": ", part);
        Cell v = *context::value_at(ctx, i);
        // An unset field is written as its name only.
        if (type_of(&v) != TYPE_UNSET) part = block::form_cell(&v, buffer, part);
    }
    return part;
}

int mold_body(Cell* obj, Cell* buffer, bool only, bool all, bool flat, int part, int indent) {
    Node ctx = obj->data1;
    CycleGuard guard(ctx);
    uint32_t n = context::word_count(ctx);
    // Inside brackets the fields sit one level deeper, each on its own line.
    int level = only ? indent : indent + 1;
    bool first = true;
    for (uint32_t i = 0; i < n && part > 0; i++) {
        // Handler fields appear only when all is given.
        if (!all && is_handler_field(ctx, i)) continue;
        if (flat) {
            if (!first) part = string::concatenate_literal(buffer, " ", part);
        } else {
            if (!first || !only) part = string::concatenate_literal(buffer, "\n", part);
            part = mold_indent(buffer, level, part);
        }
        first = false;
        Cell w = *context::key_word(ctx, i);
        part = word::write_name(&w, buffer, "", ": ", part);
        write_value(context::value_at(ctx, i), buffer, all, flat, &part, level);
    }
    // After brackets, the closing bracket goes on its own line, indented back to the outer level
    // when that level is above 0.
    if (!first && !flat && !only) part = string::concatenate_literal(buffer, "\n", part);
    if (!first && !flat && !only && indent > 0) part = mold_indent(buffer, indent, part);
    return part;
}

namespace {

int mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, int part, int indent) {
    // A cycle is written as a marker and the body is not entered.
    if (mold_cycle_marker(value, buffer, &part, true)) return part;
    // only leaves out the make object! wrapper and molds the fields alone.
    if (!only) part = string::concatenate_literal(buffer, "make object! [", part);
    part = mold_body(value, buffer, only, all, flat, part, indent);
    if (!only) part = string::concatenate_literal(buffer, "]", part);
    return part;
}

const Cell* copy(Cell* s, Cell* result, Cell* part, bool deep, Cell* types) {
    // A part refinement is rejected with an error.
    if (part) {
        Cell w = refinements::part;
        w.header = TYPE_REFINEMENT;
        raise_error(err::script_invalid_refine_arg, &w, part);
    }
    collector::Rooted<1> r;
    // A copied object keeps its handlers.
    copy_object(s, &r[0], true, deep, types);
    *result = r[0];
    return result;
}

const Cell* select(Cell* s, Cell* key, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool, bool, bool) {
    int kt = type_of(key);
    // Only a word-typed key is accepted; an absent field answers the shared none.
    if (kt != TYPE_WORD && kt != TYPE_SET_WORD && kt != TYPE_GET_WORD && kt != TYPE_LIT_WORD)
        raise_error(err::script_invalid_arg, key);
    return field_ptr(s, key);
}

const Cell* put(Cell* s, Cell* key, Cell* value, bool case_) {
    // Only a plain word is accepted. It goes through eval_path, so a missing field raises an error
    // and on-change fires.
    if (type_of(key) != TYPE_WORD) raise_error(err::script_invalid_arg, key);
    return eval_path(s, key, value, nullptr, case_);
}

const Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
    Cell obj = *target;
    Node ctx = obj.data1;
    // Only a word or lit-word names a modification; any other field cell falls through to the
    // error below.
    int32_t f = type_of(field) == TYPE_WORD || type_of(field) == TYPE_LIT_WORD ? canon(word::symbol_of(field)) : 0;
    if (f == canon(sym::changed)) {
        // changed accepts only none and clears every set mark.
        if (type_of(value) != TYPE_NONE) raise_error(err::script_invalid_arg, value);
        uint32_t n = context::word_count(ctx);
        for (uint32_t i = 0; i < n; i++) context::key_word(ctx, i)->header &= ~context::WORD_SET_MARK;
    } else if (f == canon(sym::owner)) {
        own_fields(&obj);
    } else if (f == canon(sym::owned)) {
        collector::Rooted<3> r;
        r[0] = obj;
        uint32_t n = context::word_count(ctx);
        // owned with none unbinds each value; owned with a block binds each value deep to the
        // block's first item, an object, under its second item.
        if (type_of(value) == TYPE_NONE) {
            for (uint32_t i = 0; i < n; i++) {
                Cell v = *context::value_at(ctx, i);
                ownership::unbind(&v);
            }
        } else if (type_of(value) == TYPE_BLOCK && blk::length(value) >= 2) {
            r[1] = *blk::at(value->data2, value->data1);
            r[2] = *blk::at(value->data2, value->data1 + 1);
            if (!is_object_kind(type_of(&r[1]))) raise_error(err::script_invalid_arg, value);
            for (uint32_t i = 0; i < n; i++) {
                Cell v = *context::value_at(ctx, i);
                ownership::bind_deep(&v, &r[1], &r[2]);
            }
        } else {
            raise_error(err::script_invalid_arg, value);
        }
    } else {
        raise_error(err::script_invalid_arg, field);
    }
    return target;
}

void on_change_hook(Cell* owner, Cell* word, Cell* old_value, Cell* new_value) {
    // context::on_change_hook is pointed here, so context writes reach the object's on-change
    // handler.
    fire_on_change(owner, word, old_value, new_value);
}

}  // namespace

namespace {

// An object keeps its context and its change-handler record.
void mark_cell(const Cell* c) {
    // Marks the context and, when there is one, the handler record.
    if (c->data1) collector::mark_context_node(c->data1);
    if (c->data3) collector::mark_series_node(c->data3);
}

// A change-handler entry keeps the spec block its local count came from.
void mark_handler_entry(const Cell* c) {
    // Only an entry holding a handler keeps its spec series alive.
    if (c->data2 != NO_HANDLER && c->data3) collector::mark_series_node(c->data3);
}

}  // namespace

void register_type() {
    // Class ids start again on every registration.
    class_counter = FIRST_CLASS_ID - 1;
    context::on_change_hook = on_change_hook;
    collector::set_cell_marker(TYPE_CHANGE_HANDLER, mark_handler_entry);
    Registration(TYPE_OBJECT, 0, "object!")
        .marker(mark_cell)
        .hasher(hash_payload_word<1>)
        .on<A_MAKE>(make_handler)
        .on<A_REFLECT>(reflect)
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .on<A_EVAL_PATH>(eval_path)
        .on<A_COMPARE>(compare)
        .on<A_COPY>(copy)
        .on<A_PUT>(put)
        .on<A_SELECT>(select)
        .on<A_MODIFY>(modify)
        .commit();
}

}  // namespace vyx::object
