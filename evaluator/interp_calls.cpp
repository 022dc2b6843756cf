// Calls: gathering a callable's arguments (lean, general, applying), the
// call's frame, a function's body and the calls made from C++ code.
#include "evaluator/interpreter.h"

#include <algorithm>
#include <cstdint>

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
#include "evaluator/compiled.h"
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

[[noreturn]] void expect_arg(const Cell* name, const Cell* callable, int k, const Cell* value) {
    Cell dt{TYPE_DATATYPE, uint32_t(type_of(value)), 0, 0};
    Cell w = argument_word(callable, k);
    raise_error(err::script_expect_arg, name, &dt, &w);
}

void no_argument(const Cell* name, const Cell* callable, int k) {
    Cell w = argument_word(callable, k);
    raise_error(err::script_no_arg, name, &w);
}

namespace {

struct Gather {
    const Cell* callable;
    const Cell* name;  // what argument errors report
    Node code;
    uint32_t end;
    bool infix;
    bool single = false;  // an applying call with /safer: one value per argument

    bool at_end(uint32_t pos) const { return pos >= end || pos >= code_size(code); }
};

// A get-word or lit-word argument: the value as it stands, a paren's value,
// or the value a get-word or get-path names.
[[gnu::noinline]] uint32_t take_quoted_argument(const Gather& g, uint32_t kind, uint32_t pos) {
    Cell v = *code_at(g.code, pos);
    traced(trace::EV_FETCH, g.code, pos, nullptr, &v);
    if (kind == ARG_LITERAL) {
        switch (type_of(&v)) {
        case TYPE_PAREN:
            stack::push_frame(&words::frame_anon, eval_frame_bits());
            eval_whole_block(&v, true);
            if (stack::thrown) return pos + 1;
            stack::pop_frame_keep_result();
            return pos + 1;
        case TYPE_GET_WORD: {
            const Cell* value = word_value(&v);
            Cell* pushed = stack::push(value);
            traced(trace::EV_PUSH, g.code, pos, nullptr, pushed);
            return pos + 1;
        }
        case TYPE_GET_PATH: walk_path(&v, g.code, pos + 1, g.end, true, PATH_GET, nullptr); return pos + 1;
        default: break;
        }
    }
    stack::push(&v);
    traced(trace::EV_PUSH, g.code, pos, nullptr, &v);
    return pos + 1;
}

// Takes one argument by its kind; returns the position after it. One taken
// normally that runs nothing is taken by quick_value, as a word's call takes it.
inline uint32_t take_argument(const Gather& g, uint32_t kind, uint32_t pos, int k) {
    if (g.at_end(pos)) no_argument(g.name, g.callable, k);
    if (kind != ARG_NORMAL) return take_quoted_argument(g, kind, pos);
    uint32_t end = g.single ? pos + 1 : g.end;
    if (!tracing) {
        uint32_t stop = 0;
        uint32_t after = quick_value(View(g.code), pos, end, g.infix, &stop);
        if (after) return after;
        if (stop) return infix_tail(g.code, stop, end, stack::top - 1);
    }
    return eval_one_expression(g.code, pos, end, g.infix);
}

// Refinements named by a path, or by the block of an applying call, after
// the positional arguments are in.
struct Refinements {
    const Cell* fn;
    Node desc;
    bool is_fn;
    bool safer;
    const Gather& gr;
    int* refs;
    int& count;

    // Whether the callable has refinements at all.
    bool has_refinements() const { return arg_frame_at(desc)->refinements > 0; }

    // One refinement named by a path element or by the block: switched on or
    // off, then its arguments. `reported` is what dup-refine names.
    bool name_refinement(const Cell& el, bool on, const Cell* reported, uint32_t& pos) {
        int32_t s = symbol::resolve(int32_t(el.data2));
        const ArgFrame* af = arg_frame_at(desc);
        uint32_t ri = 0;
        int k = 0;  // spec argument number of the refinement's first argument
        bool found = false;
        for (uint32_t i = 0; i < af->count; i++) {
            const ArgSlot& c = af->slots[i];
            if (c.kind == ARG_REFINEMENT && int32_t(c.canonical) == s) {
                ri = i;
                found = true;
                break;
            }
            if (c.kind != ARG_REFINEMENT) k++;
        }
        if (!found) {
            Cell w = el;
            w.header = TYPE_WORD;
            raise_error(err::script_no_refine, gr.name, &w);
        }
        ArgSlot ref = af->slots[ri];
        if (is_fn) {
            Cell* flag = stack::arguments + ref.slot;
            if (logic::truth(flag)) raise_error(err::script_dup_refine, reported);
            *flag = Cell{TYPE_LOGIC, on ? 1u : 0u, 0, 0};
        } else if (on) {
            int slot = int(ref.refinement) - 1;
            if (refs[slot] != -1) raise_error(err::script_dup_refine, reported);
            refs[slot] = count;
        }
        uint32_t a = 1;
        for (uint32_t i = ri + 1;; i++) {
            af = arg_frame_at(desc);  // an argument's evaluation may have moved it
            if (i >= af->count || af->slots[i].kind == ARG_REFINEMENT) break;
            ArgSlot c = af->slots[i];
            if (safer && !on) {
                // apply/safer steps over an off refinement's argument unevaluated.
                if (!gr.at_end(pos)) pos++;
            } else {
                pos = take_argument(gr, c.kind, pos, k);
                if (stack::thrown) return false;
                Cell* v = stack::top - 1;
                if (!on) {
                    stack::top--;
                } else {
                    check_argument(c.types, gr.name, fn, k, v);
                    count++;
                    if (is_fn) {
                        stack::arguments[ref.slot + a] = *v;
                        stack::top--;
                    }
                }
            }
            a++;
            k++;
        }
        return true;
    }

    // The refinements a path or the rest of an applying call's block names.
    uint32_t take_named(const Gather& g, Node code, uint32_t pos, uint32_t end, const Cell* path, uint32_t path_pos,
                        bool applying, int how) {
        if (path) {
            // Refinements named by the path, in the order given.
            Cell p = *path;
            uint32_t psize = code_size(p.data2);
            for (uint32_t e = path_pos; e < psize; e++) {
                Cell el = *code_at(p.data2, e);
                int et = type_of(&el);
                if (et != TYPE_WORD && et != TYPE_GET_WORD) {
                    if (applying && !has_refinements()) break;
                    raise_error(err::script_bad_refine, &el);
                }
                bool on = true;
                if (et == TYPE_GET_WORD) {
                    const Cell* v = word_value(&el);
                    if (type_of(v) == TYPE_UNSET) raise_error(err::script_no_value, &el);
                    on = logic::truth(v);
                }
                if (!name_refinement(el, on, &p, pos)) return pos;
            }
        } else if (how == APPLY_NAMED) {
            // Refinements named in the rest of the block, each followed by the
            // expression that switches it.
            while (!g.at_end(pos)) {
                Cell el = *code_at(code, pos);
                int et = type_of(&el);
                if (et != TYPE_REFINEMENT && et != TYPE_GET_WORD) {
                    if (!has_refinements()) break;
                    raise_error(err::script_bad_refine, &el);
                }
                pos++;
                bool on = false;
                if (!g.at_end(pos)) {
                    pos = eval_one_expression(code, pos, end, false);
                    if (stack::thrown) return pos;
                    Cell* v = stack::top - 1;
                    if (type_of(v) == TYPE_UNSET) raise_error(err::script_no_value, &el);
                    on = logic::truth(v);
                    stack::top--;
                }
                if (!name_refinement(el, on, &NONE, pos)) return pos;
            }
        }
        return pos;
    }
};

// The general gathering: paths naming refinements, applying calls, and
// arguments taken other than by evaluation. Fills `refs` for natives and
// actions; answers the position after what the call took.
uint32_t gather_general(const Cell* fn, Node desc, Node code, uint32_t pos, uint32_t end, const Cell* path,
                        uint32_t path_pos, const Cell* name, const Cell* element, bool infix, int mode, int* refs) {
    int t = type_of(fn);
    bool is_fn = t == TYPE_FUNCTION || t == TYPE_ROUTINE;
    bool applying = mode != APPLY_NONE;
    bool safer = (mode & APPLY_SAFER) != 0;
    int how = mode & 3;  // APPLY_ALL or APPLY_NAMED
    Gather g{fn, name, code, end, infix, safer};
    // From the refinements on, errors name the path element that fetched the
    // callable (an applying call names its word throughout).
    Gather gr{fn, applying ? name : element, code, end, infix, safer};
    bool collecting = true;
    bool unnamed = false;  // the cells after the first refinement are pushed
    int count = 0;  // argument values gathered
    int argk = 0;   // argument number in the spec
    for (uint32_t i = 0;; i++) {
        const ArgFrame* af = arg_frame_at(desc);  // an argument's evaluation may have moved it
        if (i >= af->count) break;
        ArgSlot c = af->slots[i];
        if (c.kind != ARG_REFINEMENT) {
            if (collecting) {
                if (applying && g.at_end(pos)) {
                    // What the block of an applying call does not hold is none.
                    stack::push(&NONE);
                    count++;
                    argk++;
                    continue;
                }
                if (infix && count == 0) {
                    // The left operand already sits in the first argument cell.
                } else if (c.kind == ARG_LITERAL && typeset::has(&c.types, TYPE_UNSET) && g.at_end(pos)) {
                    stack::push(&UNSET);
                } else {
                    pos = take_argument(g, c.kind, pos, argk);
                    if (stack::thrown) return pos;
                }
                Cell* v = stack::top - 1;
                check_argument(c.types, name, fn, argk, v);
                count++;
            } else {
                if (is_fn) stack::push(&NONE);
                // apply/all evaluates and drops the arguments of a refinement given off.
                if (mode == APPLY_ALL && !path) {
                    pos = take_argument(g, c.kind, pos, argk);
                    if (stack::thrown) return pos;
                    stack::top--;
                }
            }
            argk++;
        } else if (applying && !path && how == APPLY_ALL && !g.at_end(pos)) {
            // apply/all: the switch is the next value, a logic!.
            pos = take_argument(g, ARG_NORMAL, pos, argk);
            if (stack::thrown) return pos;
            Cell* v = stack::top - 1;
            if (type_of(v) != TYPE_LOGIC) {
                Cell dt{TYPE_DATATYPE, uint32_t(type_of(v)), 0, 0};
                Cell w;
                word::make_at(int32_t(c.symbol), &w);
                raise_error(err::script_expect_arg, name, &dt, &w);
            }
            collecting = v->data1 != 0;
            if (!is_fn) {
                stack::top--;
                if (collecting) refs[int(c.refinement) - 1] = count;
            }
        } else if (applying && !path) {
            // Named refinements come after the arguments; at the end of
            // the block the refinement's arguments are none.
            if (is_fn) logic::push(false);
            collecting = g.at_end(pos);
        } else {
            // Nothing after the first refinement is taken from the code: a
            // function's cells are false and none (its locals after them).
            if (is_fn) push_unnamed(desc, i);
            unnamed = true;
            break;
        }
    }
    if (path || how == APPLY_NAMED) {
        Refinements r{fn, desc, is_fn, safer, gr, refs, count};
        pos = r.take_named(g, code, pos, end, path, path_pos, applying, how);
        if (stack::thrown) return pos;
    }
    if (is_fn && !unnamed) {
        const ArgFrame* af = arg_frame_at(desc);
        if (af->locals > 0) function::push_unused_refinement(int(af->locals));
    }
    return pos;
}

}  // namespace

// Fills the frame that invoke_callable pushed and, for natives and actions,
// calls the entry. A mode above 0 is an applying call (see invoke_callable).
uint32_t gather_arguments(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* path,
                          uint32_t path_pos, const Cell* name, const Cell* element, bool infix, int mode) {
    int t = type_of(fn);
    bool is_fn = t == TYPE_FUNCTION || t == TYPE_ROUTINE;
    Node desc = arg_frame_node(fn);
    const ArgFrame* af = arg_frame_at(desc);
    // A path naming no refinements (a method, `o/f x`) takes them as a word does.
    if (mode == APPLY_NONE && af->lean && (!path || path_pos >= code_size(path->data2)))
        return gather_plain(fn, desc, code, pos, end, name, infix, is_fn);
    int named[64];
    if (!is_fn) std::copy_n(NO_REFINEMENTS.begin(), std::min<uint32_t>(af->refinements, 64), named);
    pos = gather_general(fn, desc, code, pos, end, path, path_pos, name, element, infix, mode, named);
    if (stack::thrown) return pos;
    traced_call(mode != APPLY_NONE ? 0 : code, pos, fn, name);
    if (!is_fn) call_entry(fn, named);
    return pos;
}

uint32_t invoke_named(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name, bool infix) {
    return invoke_with(fn, name, infix,
                       [=] { return gather_arguments(fn, code, pos, end, nullptr, 0, name, name, infix, APPLY_NONE); });
}

ConditionalSpec conditional_specs[natives::N_EITHER - natives::N_IF + 1];

[[gnu::noinline]] const ConditionalSpec& learn_conditional(const Cell* fn) {
    // The description may be made now, which allocates: the count is read after.
    const ArgFrame* af = arg_frame(fn);
    ConditionalSpec& spec = conditional_specs[fn->data1 - natives::N_IF];
    spec.mandatory = af->mandatory;
    spec.condition = af->count ? af->slots[0].types : typeset::empty();
    spec.node = fn->data3;
    spec.moved = buffers_moved;
    return spec;
}

// The arguments of if, unless and either, the condition as any call takes
// it, and what the native does (see conditional_branches).
uint32_t gather_conditional(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name) {
    // Copied: the condition may call another native of the same number.
    const ConditionalSpec& spec = conditional_spec(fn);
    Cell condition = spec.condition;
    uint32_t m = spec.mandatory;
    View cv(code);
    bool ran = false;
    pos = lean_argument(fn, code, pos, end, name, false, 0, cv, true, ran);
    if (ran && stack::thrown) return pos;
    return conditional_branches(fn, condition, m, code, pos, end, name, cv);
}

// A native or an action named by a word of the code, with no path.
[[gnu::noinline]] uint32_t call_native(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name) {
    return invoke_with(fn, name, false, [=] { return gather_lean_call(fn, code, pos, end, name, false); });
}

// A return or exit named by a word of the code: when it ends the body of
// the function whose frame is under its own (see runs_as_body), nothing is
// left to do once its argument is in, its value the body's last; else its
// entry exits.
[[gnu::noinline]] uint32_t call_exit(const Cell* fn, Node code, uint32_t pos, uint32_t end, const Cell* name) {
    return invoke_with(fn, name, false, [=] {
        Node desc = arg_frame_node(fn);
        if (!arg_frame_at(desc)->lean)
            return gather_arguments(fn, code, pos, end, nullptr, 0, name, name, false, APPLY_NONE);
        uint32_t after = gather_lean(fn, desc, code, pos, end, name, false, 0, false);
        if (stack::thrown) return after;
        if (after >= end && end >= code_size(code) && !tracing &&
            runs_as_body(stack::frame_top - 2, stack::bottom + stack::current_frame()->saved_arguments, code)) {
            if (!arg_frame_at(desc)->mandatory) stack::push(&UNSET);
            return after;
        }
        arguments_in(fn, false, code, after, name, [] {});
        return after;
    });
}

void do_block(const Cell* block) { run_block(block); }

void conditional(uint32_t which, const Cell* branches) { choose(which, branches); }

uint32_t invoke_callable(const Cell* callable, Node code, uint32_t pos, uint32_t end, bool keep, const Cell* path,
                         uint32_t path_pos, const Cell* name, bool infix, const Cell* object, int mode) {
    Cell fn = *callable;
    // The word that names the call (pointed to, not copied, in the common case).
    const Cell* nm = name && type_of(name) == TYPE_WORD ? name : &words::frame_anon;
    // A method reached through an object runs in the object's context: the
    // call is named in it, so call traces find the method there.
    Cell method_name;
    if (object && object->data1 != context::global && nm != &words::frame_anon) {
        method_name = *nm;
        method_name.data1 = object->data1;
        nm = &method_name;
    }
    // What argument errors report: the path when there is one (an applying
    // call names its word).
    const Cell* reported = path && mode == APPLY_NONE ? path : (name ? name : nm);
    Cell held_name;  // the naming cells may sit in a block the call changes
    if (reported != &words::frame_anon && reported != &method_name) {
        held_name = *reported;
        reported = &held_name;
    }
    pos = call_sequence(
        &fn, type_of(&fn), nm->data2, nm->data1, infix, VALUES_KNOWN, keep,
        [&](const Cell*) INLINE_LAMBDA {
            if (tracing) [[unlikely]] {
                if (infix) stack::top++;  // over the left operand while the tracer runs
                trace::fire(trace::EV_OPEN, code, pos, nullptr, nm);
                if (infix) stack::top--;
            }
            return false;
        },
        0,
        [&](const Cell* callee) INLINE_LAMBDA {
            return gather_arguments(callee, code, pos, end, path, path_pos, reported, name ? name : nm, infix, mode);
        },
        [](const Cell* callee) INLINE_LAMBDA { invoke_function_value(callee); });
    if (!stack::thrown) traced(trace::EV_RETURN, code, pos, nm, stack::top - 1);
    return pos;
}

namespace {

// A function's Vyx body where neither a plain body's road nor a compiled
// body took the call.
void invoke_vyx_body(const Cell* fn) {
    Cell body = node_buffer(fn->data3)->read_cells()[function::MORE_BODY];
    if (type_of(&body) != TYPE_BLOCK) {
        stack::set_last(&UNSET);
        return;
    }
    announced_body(fn, &body, VALUES_KNOWN, [](const Cell* block) INLINE_LAMBDA { eval_whole_block(block, false); });
}

}  // namespace

void invoke_function_value(const Cell* fn) {
    if (run_plain_body(fn)) return;
    if (fn->header & function::FLAG_COMPILED) return invoke_compiled_function(fn);
    invoke_vyx_body(fn);
}

void invoke_compiled_function(const Cell* fn) {
    if (!compiled::run(fn)) invoke_vyx_body(fn);
}

void eval_function_body(const Cell* fn, const Cell* body) {
    observed_body(fn, body, VALUES_KNOWN, [](const Cell* block) INLINE_LAMBDA { eval_whole_block(block, false); });
}

void invoke_routine_value(const Cell* routine) {
    Cell* m = function::more(routine);
    uint32_t index = type_of(m + function::MORE_CODE) == TYPE_INTEGER ? m[function::MORE_CODE].data2 : 0;
    routine::Code code = routine::code_at(index);
    if (!code) raise_error(err::internal_routines);
    opaque_frames++;
    code();
    opaque_frames--;
}

}  // namespace vyx::interp
