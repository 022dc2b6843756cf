#include "evaluator/call.h"

#include "datatypes/function.h"
#include "datatypes/runtime_words.h"
#include "datatypes/simple.h"
#include "evaluator/actions.h"
#include "evaluator/helpers.h"
#include "evaluator/arg_frame.h"
#include "evaluator/interpreter.h"
#include "evaluator/interp_rules.h"
#include "evaluator/native_table.h"
#include "evaluator/natives.h"
#include "evaluator/protect.h"
#include "runtime/collector.h"
#include "runtime/stack.h"
#include "runtime/raise.h"

namespace vyx::call {

namespace {

// A call's frame filled with the argument cells a C++ caller gives, in spec
// order, each checked against its spec as a call from source is (C++ callers
// pass whatever they hold) unless `check` is off; the cells beyond them as
// an unused refinement has them. A native's or an action's entry is called on the mandatory
// arguments, every refinement absent; a native checks them once more, as
// nothing here guarantees the caller gave them all.
uint32_t given_arguments(const Cell* fn, const Cell* name, const Cell* args, uint32_t count, bool check) {
    int t = type_of(fn);
    for (uint32_t i = 0; i < count; i++) stack::push(args + i);
    Node desc = interp::arg_frame_node(fn);
    const interp::ArgFrame* af = interp::arg_frame_at(desc);
    uint32_t given = count < af->count ? count : af->count;
    for (uint32_t slot = 0, k = 0; check && slot < given; slot++) {
        const interp::ArgSlot& c = af->slots[slot];
        if (c.kind != interp::ARG_REFINEMENT)
            interp::check_argument(c.types, name, fn, int(k++), stack::arguments + slot);
    }
    if (t == TYPE_FUNCTION || t == TYPE_ROUTINE) {
        // A caller may give fewer than the mandatory ones: those are none too.
        for (uint32_t i = count; i < af->count; i++) {
            if (af->slots[i].kind == interp::ARG_REFINEMENT)
                logic::push(false);
            else
                none::push();
        }
        if (af->locals > 0) function::push_unused_refinement(int(af->locals));
    } else {
        interp::call_entry(fn, interp::NO_REFINEMENTS.data(), 1);
    }
    return 0;
}

Cell* call_with(const Cell* fn_in, const Cell* args, uint32_t count, const Cell* name_in, bool check) {
    Cell fn = type_of(fn_in) == TYPE_OP ? op::source_of(fn_in) : *fn_in;
    Cell name = name_in && type_of(name_in) == TYPE_WORD ? *name_in : words::frame_anon;
    int t = type_of(&fn);
    if (t != TYPE_NATIVE && t != TYPE_ACTION && t != TYPE_FUNCTION && t != TYPE_ROUTINE) {
        Cell dt{TYPE_DATATYPE, uint32_t(t), 0, 0};
        raise_error(err::script_invalid_type, &dt);
    }
    // Nothing runs while an exit is pending (a caller that went on after one,
    // as the tracer's events of the expression it threw from): the exit stays
    // the caller's to take.
    if (stack::thrown) [[unlikely]]
        return stack::top - 1;
    interp::call_sequence(
        &fn, t, name.data2, name.data1, false, interp::VALUES_KNOWN, true, interp::no_opening, 0,
        [&](const Cell* callee) { return given_arguments(callee, &name, args, count, check); },
        [&fn](const Cell*) { interp::invoke_function_value(&fn); });
    // The value in the callee's place, or a pending exit's cell on top.
    return stack::top - 1;
}

}  // namespace

Cell* call_function(const Cell* fn, const Cell* args, uint32_t count, const Cell* name) {
    return call_with(fn, args, count, name, true);
}

Cell* call_function_unchecked(const Cell* fn, const Cell* args, uint32_t count, const Cell* name) {
    bool plain = type_of(fn) == TYPE_FUNCTION && !(fn->header & function::FLAG_COMPILED);
    return call_with(fn, args, count, name, !plain);
}

Cell* call_fenced(const Cell* fn, const Cell* args, uint32_t count, Cell* held, const Cell* name) {
    stack::Frame* frames = stack::frame_top;
    Cell* arguments = stack::arguments;
    Cell* top = stack::top;
    stack::push_try_all_frame(&words::frame_body);
    stack::push_catch_frame(&words::frame_body);
    protect::State inside = protect::State::save();
    Cell* out = call_function(fn, args, count, name);
    if (stack::thrown == stack::EXIT_THROW) {
        // The catch frame is on top; its base holds the value and the name.
        held[0] = stack::arguments[0];
        held[1] = stack::arguments[1];
        inside.restore();
        out = nullptr;
    } else {
        Cell result = *out;
        *top = result;
        out = top;
    }
    stack::restore_frame_top(frames);
    stack::arguments = arguments;
    stack::top = out ? top + 1 : top;
    return out;
}

void eval_block(const Cell* block, bool keep) { interp::eval_whole_block(block, keep); }

Cell current_block() { return interp::current_block(); }

const Cell* word_value(const Cell* word) { return interp::word_value(word); }

uint32_t frame_width(const Cell* callable) { return interp::arg_frame(callable)->width; }

bool make_native_value(int type, uint32_t number, Cell* target) {
    if (type == TYPE_NATIVE) {
        if (number < 1 || number > native_table::COUNT) return false;
        native_table::make_native(number, target);
        return true;
    }
    if (number < 1 || number > ACTION_COUNT || !actions::spec_text(int(number))) return false;
    collector::Rooted<1> spec;
    helpers::spec_from_text(actions::spec_text(int(number)), &spec[0]);
    native::make_at(target, &spec[0], number, TYPE_ACTION);
    return true;
}

}  // namespace vyx::call
