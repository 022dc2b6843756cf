// Paths: a path's head word and each element after it, got, set, or
// called when they reach a function.
#include "evaluator/interpreter.h"

#include "datatypes/context.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/arg_frame.h"
#include "evaluator/decoded.h"
#include "evaluator/helpers.h"
#include "evaluator/natives.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/raise.h"
#include "evaluator/interp_walk.h"

namespace vyx::interp {

namespace {

// Values whose path set changes the cell itself rather than a series or a
// context it refers to.
bool lives_in_cell(int type) {
    switch (type) {
    case TYPE_PAIR: case TYPE_POINT2D: case TYPE_POINT3D: case TYPE_TUPLE: case TYPE_DATE: case TYPE_TIME:
    case TYPE_EVENT:
        return true;
    default:
        return false;
    }
}

// The value of a path's head word; an unset path when the word was never
// set (the lookup raises no-value) or holds unset!.
Cell head_value(const Cell* path, const Cell* head) {
    const Cell* hv = nullptr;
    // The lookup's error is caught here: a raise in it must unwind, and the
    // one that replaces it is raised once the catch is over.
    uint32_t outer = opaque_frames++;
    try {
        hv = word_value(head);
    } catch (const VyxError& e) {
        if (e.id.category != err::script_no_value.category || e.id.entry != err::script_no_value.entry) throw;
    }
    opaque_frames = outer;
    if (!hv) raise_error(err::script_unset_path, path, head);
    if (type_of(hv) == TYPE_UNSET) raise_error(err::script_unset_path, path, head);
    // Found by its symbol: the path's own cell keeps the index, as a word of
    // the code does.
    if (int32_t(head->data3) < 0) remember_index(path->data2, path->data1, head, index_of_slot(head, hv));
    return *hv;
}

// After a paren element the current value is read again from where it came
// from, since the paren may have changed it: the head word, an object's
// field, or a position in a block. Any other value stays as it was taken.
void refetch(const Cell* path, const Cell* head, bool at_head, Cell* cur, Cell* from, const Cell* step, bool case_) {
    if (at_head) {
        *cur = head_value(path, head);
        return;
    }
    int ft = type_of(from), st = type_of(step);
    bool object_field = ft == TYPE_OBJECT && is_any_word(st);
    bool block_position = is_any_block(ft) && st == TYPE_INTEGER;
    if (!object_field && !block_position) return;
    Cell* saved = stack::top;
    Cell el = *step;
    act::EvalPath handler = actions::get_path_action(from, path, &el, nullptr);
    Cell p = *path;
    Cell again = *handler(from, &el, nullptr, &p, case_);
    stack::top = saved;
    *cur = again;
}

}  // namespace

uint32_t walk_path(const Cell* path_in, Node code, uint32_t pos, uint32_t end, bool push, int mode, const Cell* value,
                   bool case_) {
    Cell path = *path_in;
    uint32_t size = code_size(path.data2);
    if (path.data1 >= size) raise_error(err::script_empty_path);
    Cell head = *code_at(path.data2, path.data1);
    if (type_of(&head) != TYPE_WORD) raise_error(err::script_word_first, &path);
    Cell* T = stack::top;
    if (tracing) [[unlikely]] trace::code_entered(&path);
    traced(trace::EV_ENTER, path.data2, path.data1, nullptr, &path);
    traced(trace::EV_FETCH, path.data2, path.data1, nullptr, &head);
    Cell hv = head_value(&path, &head);
    if (is_callable(type_of(&hv))) {
        if (mode == PATH_SET) raise_error(err::script_invalid_path_set, &path);
        if (mode == PATH_GET) raise_error(err::script_invalid_path_get, &path);
        pos = invoke_callable(&hv, code, pos, end, true, &path, path.data1 + 1, &head, false);
        if (stack::thrown) return pos;
        if (!push) stack::store_result_only(T);
        return pos;
    }
    // The current value and the value it was taken from live in stack cells:
    // a paren element may allocate and move series, but a cell (a series
    // value, not an address) stays right, and the collector sees both.
    // A set keeps each step's container and element, so that a value held by
    // value (a pair in a date's field, a time in a date in a block) can be
    // carried back through every level that holds it by value; a get needs
    // none of them.
    bool setting = mode == PATH_SET;
    uint32_t steps = setting ? size - path.data1 - 1 : 0;
    Cell* containers = stack::top;
    for (uint32_t k = 0; k < 2 * steps; k++) stack::push(&NONE);
    Cell* elements = containers + steps;
    Cell* cur = stack::push(&hv);
    Cell* from = stack::push(&NONE);
    Cell previous = head;
    for (uint32_t i = path.data1 + 1; i < size; i++) {
        Cell el = *code_at(path.data2, i);
        if (type_of(&el) == TYPE_GET_WORD) {
            el = *word_value(&el);
        } else if (type_of(&el) == TYPE_PAREN) {
            eval_whole_block(&el, true);
            if (stack::thrown) return pos;
            el = *--stack::top;
            refetch(&path, &head, i == path.data1 + 1, cur, from, &previous, case_);
        }
        if (type_of(&el) == TYPE_UNSET) raise_error(err::script_invalid_path, &path, &el);
        bool last = i + 1 == size;
        act::EvalPath handler = actions::get_path_action(cur, &path, &el, &previous);
        Cell v = value ? *value : UNSET;
        bool set = mode == PATH_SET && last;
        uint32_t step = i - path.data1 - 1;
        if (setting) {
            containers[step] = *cur;
            elements[step] = el;
        }
        const Cell* r = handler(cur, &el, set ? &v : nullptr, &path, case_);
        Cell result = *r;
        stack::top = from + 1;
        if (set) {
            // The set changed this copy of the value: it goes back where it
            // was taken from, and so on up while that holder is a copy too.
            containers[step] = *cur;
            for (uint32_t k = step + 1; k-- > 0 && lives_in_cell(type_of(&containers[k]));) {
                Cell changed = containers[k];
                if (k == 0) {
                    context::set(&head, &changed);
                    break;
                }
                act::EvalPath put = actions::get_path_action(&containers[k - 1], &path, &elements[k - 1], nullptr);
                put(&containers[k - 1], &elements[k - 1], &changed, &path, case_);
                if (stack::thrown) return pos;
                stack::top = from + 1;
            }
        }
        *from = *cur;
        *cur = result;
        previous = el;
        // A function reached through an object is a method: called, with the
        // rest of the path as its refinements.
        if (mode == PATH_GET_VALUE && type_of(from) == TYPE_OBJECT && is_callable(type_of(&result))) {
            Cell object = *from;
            pos = invoke_callable(&result, code, pos, end, true, &path, i + 1, &el, false, &object);
            if (stack::thrown) return pos;
            *cur = stack::top[-1];
            break;
        }
    }
    Cell final = *cur;
    traced(trace::EV_EXIT, path.data2, path.data1, nullptr, &final);
    if (tracing) [[unlikely]] trace::code_left(path.data2);
    stack::top = T;
    if (push)
        stack::push(&final);
    else
        stack::store_result_only(&final);
    return pos;
}

}  // namespace vyx::interp
