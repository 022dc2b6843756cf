// The decoder: builds a block's decoded form (see decoded.h) with the
// bindings of the moment it is made.
#include "evaluator/interpreter.h"

#include <algorithm>
#include <vector>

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

// What a call of `fn` (its description `desc`) through `path` takes, as a
// K_REFINED step keeps it (see decoded::refined): false when the path is not
// one of words after its head, each naming a refinement once, or an
// argument (a refinement's too) is not taken normally or admits unset!, or
// there are more than the step keeps.
bool refined_layout(const Cell* fn, Node desc, const Cell& path, uint64_t* out, uint32_t& count, uint32_t& named) {
    using decoded::refined::MOST_ARGUMENTS;
    using decoded::refined::MOST_NAMED;
    Node pn = path.data2;
    uint32_t psize = code_size(pn);
    named = psize - path.data1 - 1;
    const ArgFrame* af = arg_frame_at(desc);
    if (!af->lean || af->refinements > NO_REFINEMENTS.size() || named == 0 || named > MOST_NAMED ||
        af->mandatory > MOST_ARGUMENTS)
        return false;
    bool is_fn = type_of(fn) == TYPE_FUNCTION;
    count = af->mandatory;
    uint64_t types[MOST_ARGUMENTS], numbers[MOST_ARGUMENTS], refs[MOST_NAMED];
    for (uint32_t k = 0; k < count; k++) {
        types[k] = type_mask(&af->slots[k].types);
        numbers[k] = k;
    }
    for (uint32_t e = 0; e < named; e++) {
        const Cell* el = code_at(pn, path.data1 + 1 + e);
        if (type_of(el) != TYPE_WORD) return false;
        int32_t s = symbol::resolve(int32_t(el->data2));
        uint32_t i = 0, k = 0;
        while (i < af->count && !(af->slots[i].kind == ARG_REFINEMENT && int32_t(af->slots[i].canonical) == s)) {
            if (af->slots[i].kind != ARG_REFINEMENT) k++;
            i++;
        }
        if (i == af->count) return false;
        const ArgSlot& r = af->slots[i];
        uint64_t at = is_fn ? r.slot : uint64_t(r.refinement - 1);
        for (uint32_t d = 0; d < e; d++)
            if (refs[d] >> 32 == at) return false;
        refs[e] = at << 32 | count;
        for (uint32_t j = i + 1; j < af->count && af->slots[j].kind != ARG_REFINEMENT; j++, k++) {
            const ArgSlot& c = af->slots[j];
            if (c.kind != ARG_NORMAL || typeset::has(&c.types, TYPE_UNSET) || count == MOST_ARGUMENTS) return false;
            types[count] = type_mask(&c.types);
            numbers[count++] = k | decoded::refined::NAMED_BY_HEAD;
        }
    }
    std::copy_n(types, count, out);
    std::copy_n(numbers, count, out + count);
    std::copy_n(refs, named, out + 2 * count);
    return true;
}

namespace {

using decoded::Op;

// Builds the steps of a block from `pos` to `end` with the current bindings.
// It runs nothing; it may allocate (a callee's argument-frame description
// made on first use), so it re-reads the code after that.
struct Decoder {
    Node code;
    uint32_t end;
    std::vector<Op>& ops;
    std::vector<uint64_t>& masks;
    uint32_t depth = 0;
    bool unbuilt = false;  // a callee met had no argument frame yet

    static constexpr uint32_t MAX_DEPTH = 200;

    uint32_t add(uint8_t kind, uint32_t pos, uint8_t no_infix) {
        Op op{};
        op.kind = kind;
        op.pos = pos;
        op.no_infix = no_infix;
        op.size = 1;
        op.moved = ~uint64_t(0);
        op.cycles = ~0u;
        ops.push_back(op);
        return uint32_t(ops.size() - 1);
    }
    // Step i reads the word `w` (see bound_word): its value cell can be kept
    // when the word's context keeps its values in a series.
    void keep_word(uint32_t i, const Cell& w) {
        ops[i].word = w;
        Node ctx = w.data1;
        ops[i].keeps_slot = ctx && int32_t(w.data3) >= 0 && !context::on_stack(ctx);
        ops[i].frame_word = ctx && int32_t(w.data3) >= 0 && context::on_stack(ctx);
    }
    uint32_t close(uint32_t i, uint32_t next) {
        ops[i].next = next;
        ops[i].size = uint32_t(ops.size()) - i;
        return next;
    }
    bool inside(uint32_t pos) const { return pos < end && pos < code_size(code); }

    // The word at `pos` as a step keeps it: its value's index found (and
    // kept in the code too, as the walker keeps it), with that value; the
    // value is null when the word cannot be read.
    const Cell* bound_word(uint32_t pos, Cell* word) {
        Cell* c = code_at(code, pos);
        const Cell* v = peek_word(c);
        if (v && int32_t(c->data3) < 0) keep_index(c, v);
        *word = *c;
        return v;
    }

    // The word after an expression ending at `q`, which may become an
    // operator: kept in the expression's step, with check_next set. A word
    // bound nowhere never becomes one while the block is unchanged.
    void note_next(uint32_t i, uint32_t q) {
        if (!inside(q) || type_of(code_at(code, q)) != TYPE_WORD || code_at(code, q)->data1 == 0) return;
        Cell w;
        bound_word(q, &w);
        ops[i].after = w;
        ops[i].check_next = 1;
    }

    // A paren or a branch block `c` at `pos` whose own cells are one whole
    // expression to their tail: a K_BLOCK step with that expression's steps
    // after it. False, with nothing added, when it is anything else, or its
    // cells cannot be taken (see decoded::claim).
    bool inline_block(Cell c, uint32_t pos, uint8_t no_infix) {
        Node node = c.data2;
        SeriesBuffer* b = node_buffer(node);
        uint32_t size = (b->tail - b->offset) >> 4;
        // Library code and the user's are told apart by their blocks' flags.
        if (c.data1 >= size || depth >= MAX_DEPTH ||
            (b->flags & series_flag::LIBRARY) != (node_buffer(code)->flags & series_flag::LIBRARY))
            return false;
        uint32_t at = add(decoded::K_BLOCK, pos, no_infix);
        ops[at].value = c;
        Decoder inner{node, size, ops, masks, depth + 1};
        uint32_t q = inner.full(c.data1);
        unbuilt |= inner.unbuilt;
        if (q != size || !decoded::claim(node)) {
            ops.resize(at);
            return false;
        }
        b = node_buffer(node);
        ops[at].extent = extent(b);
        close(at, pos + 1);
        return true;
    }

    // What a set-word's value step is, as a quick step takes it (see
    // decoded::SetValue).
    static uint8_t set_value(const decoded::Op& v) {
        switch (v.kind) {
        case decoded::K_VALUE: return type_of(&v.value) == TYPE_UNSET ? decoded::SET_OTHER : decoded::SET_VALUE;
        case decoded::K_WORD: return decoded::SET_WORD;
        case decoded::K_EXPR: return v.fast;
        default: return decoded::SET_OTHER;
        }
    }

    // A whole expression, operators included; 0 when it is not decoded.
    uint32_t full(uint32_t pos) {
        if (++depth > MAX_DEPTH) return 0;
        uint32_t at = add(decoded::K_EXPR, pos, 0);
        uint32_t q = primary(pos, 1);
        bool pairs = false;
        while (q && inside(q)) {
            View cv(code);
            const Cell* v = op_at(cv, q);
            if (!v) break;
            if (!inside(q + 1)) return 0;  // the missing operand is the walker's error to report
            Cell opv = *v;
            uint32_t p = add(decoded::K_PAIR, q, 1);
            ops[p].fast = uint8_t(fast_kind(&opv));
            ops[p].value = opv;
            Cell w;
            bound_word(q, &w);
            keep_word(p, w);
            q = primary(q + 1, 1);
            if (q) close(p, q);
            pairs = true;
        }
        depth--;
        if (!q) return 0;
        bool word_next = inside(q) && type_of(code_at(code, q)) == TYPE_WORD;
        if (!pairs && !word_next) {
            // A value alone: the walker would take it over as a whole expression.
            ops.erase(ops.begin() + at);
            ops[at].no_infix = 0;
            return q;
        }
        note_next(at, q);
        // Numbers and the operators fast_math computes, nothing that runs
        // (or a number alone before a word that is no operator): taken at
        // once by quick_decoded, as the walker's quick step takes them.
        auto plain = [&](uint32_t i) {
            return (ops[i].kind == decoded::K_VALUE || ops[i].kind == decoded::K_WORD) && ops[i].size == 1;
        };
        bool quick = plain(at + 1);
        for (uint32_t c = at + 2; quick && c < ops.size(); c += 2)
            quick = ops[c].kind == decoded::K_PAIR && ops[c].fast && ops[c].size == 2 && plain(c + 1);
        ops[at].fast = !quick ? 0 : ops.size() - at == 4 ? decoded::QUICK_PAIR : decoded::QUICK;
        // The same with calls among the operands (`s + f i`, `(g n) * 2`):
        // taken at once while each call is made without its frame.
        auto called = [&](uint32_t i) {
            if (ops[i].kind == decoded::K_BLOCK && ops[i].size == 1 + ops[i + 1].size) i++;
            uint32_t k = ops[i].kind;
            return (k == decoded::K_CALL || k == decoded::K_METHOD) &&
                   (type_of(&ops[i].value) == TYPE_FUNCTION || actions::may_be_quiet(&ops[i].value));
        };
        if (!quick && pairs) {
            bool calls = called(at + 1);
            quick = calls || plain(at + 1);
            for (uint32_t c = at + 1 + ops[at + 1].size; quick && c < ops.size(); c += ops[c].size) {
                quick = ops[c].kind == decoded::K_PAIR && ops[c].fast && ops[c].size == 1 + ops[c + 1].size &&
                        (plain(c + 1) || called(c + 1));
                calls |= called(c + 1);
            }
            if (quick && calls) ops[at].fast = decoded::QUICK_CALLS;
        }
        return close(at, q);
    }

    // A call at `pos` of the callable `fn`, named by `word`; through
    // `method` (its path and what it found), a method call, never decoded as
    // a conditional. 0 when it is not decoded.
    uint32_t call(uint32_t pos, Cell fn, const Cell& word, uint8_t no_infix, const Op* method) {
        int t = type_of(&fn);
        // A callee's arguments are known once its first call has
        // read its spec (which may still change before): until then
        // the expression is left to the walker, and the block is
        // decoded again later.
        Node desc = built_arg_frame_node(&fn);
        if (!desc) {
            unbuilt = true;
            return 0;
        }
        const ArgFrame* af = arg_frame_at(desc);
        uint32_t m = af->mandatory;
        // A call whose arguments are all taken normally is decoded
        // with them; the walker takes any other, the decoder only
        // stepping over its arguments.
        bool lean = af->lean && t != TYPE_ROUTINE && m <= 0xFFFF;
        // A method taking its arguments otherwise is walked, path and all,
        // as any path is.
        if (method && !lean) return close(add(decoded::K_WALK, pos, no_infix), pos + 1);
        uint32_t i = add(lean ? decoded::K_CALL : decoded::K_WALK, pos, no_infix);
        ops[i].value = fn;
        keep_word(i, word);
        ops[i].count = m;
        if (method) {
            ops[i].kind = decoded::K_METHOD;
            ops[i].which = method->which;
            ops[i].field_ctx = method->field_ctx;
            ops[i].after = method->after;
        }
        // Room for the typesets a run reads of the callee's arguments
        // (one, the condition's, for a conditional).
        ops[i].types = uint32_t(masks.size());
        masks.resize(masks.size() + (m ? m : 1));
        uint32_t q = pos + 1;
        if (!method && lean && m > 1 && t == TYPE_NATIVE && fn.data1 >= natives::N_IF && fn.data1 <= natives::N_EITHER) {
            // if, unless or either with its branches written as
            // blocks: the condition is decoded, the blocks are taken
            // as the walker takes them (each a value step). Any
            // other is decoded below, as a call.
            uint32_t c = full(q);
            if (!c) return 0;
            uint32_t b = c;
            while (b < c + m - 1 && inside(b) && type_of(code_at(code, b)) == TYPE_BLOCK) {
                Cell branch = *code_at(code, b);
                if (!inline_block(branch, b, 1)) {
                    uint32_t s = add(decoded::K_VALUE, b, 1);
                    ops[s].value = branch;
                    close(s, b + 1);
                }
                b++;
            }
            if (b == c + m - 1) {
                ops[i].kind = decoded::K_COND;
                ops[i].which = uint16_t(fn.data1);
                // A word after the last branch may become an
                // operator taking that branch as its left operand.
                note_next(i, b);
                return close(i, b);
            }
            ops.resize(i + 1);
        }
        // A block written as the argument of a function whose compiled body
        // traps it (attempt) is decoded inline under its value step, as a
        // branch is: the decoded runner's own road for that call runs it
        // from there (see trapped_call). Every other road takes the value.
        bool traps = lean && m == 1 && t == TYPE_FUNCTION &&
                     (fn.header & function::FLAGS_OWN_ROAD) == function::FLAG_COMPILED && compiled::trap_of(&fn);
        for (uint32_t k = 0; k < m; k++) {
            if (!inside(q)) {
                if (lean) return 0;
                break;
            }
            if (arg_frame_at(desc)->slots[k].kind == ARG_NORMAL) {
                uint32_t a = uint32_t(ops.size());
                q = full(q);
                if (!q) return 0;
                if (traps && ops.size() == a + 1 && ops[a].kind == decoded::K_VALUE &&
                    type_of(&ops[a].value) == TYPE_BLOCK && inline_block(ops[a].value, ops[a].pos, 1))
                    ops[a].size = uint32_t(ops.size()) - a;
            } else {
                q++;
            }
        }
        if (!lean) ops.resize(i + 1);
        return close(i, q);
    }

    // A path of two words at `pos`, the first holding an object whose field
    // the second names a callable: decoded as a call of it (see call), its
    // path block claimed as a block decoded inline is. 0 when it is anything
    // else, or its arguments are not decoded; nothing is added then.
    uint32_t method_call(uint32_t pos, const Cell& path, uint8_t no_infix) {
        Node pn = path.data2;
        if (path.data1 + 2 != code_size(pn) || depth >= MAX_DEPTH) return 0;
        Cell* head = code_at(pn, path.data1);
        const Cell* field_word = head + 1;
        if (type_of(head) != TYPE_WORD || type_of(field_word) != TYPE_WORD) return 0;
        const Cell* hv = peek_word(head);
        if (!hv || type_of(hv) != TYPE_OBJECT) return 0;
        if (int32_t(head->data3) < 0) keep_index(head, hv);
        Node ctx = hv->data1;
        if (ctx == context::global) return 0;
        int32_t at = context::find_word(ctx, word::symbol_of(field_word), true);
        if (at < 0 || at > 0xFFFF) return 0;
        const Cell* fv = context::value_at(ctx, uint32_t(at));
        if (!fv || !is_callable(type_of(fv))) return 0;
        Op method{};
        method.which = uint16_t(at);
        method.field_ctx = ctx;
        method.after = path;
        Cell word = *head;
        Cell fn = *fv;
        size_t before = ops.size();
        uint32_t q = call(pos, fn, word, no_infix, &method);
        if (!q || ops[before].kind != decoded::K_METHOD || !decoded::claim(pn)) {
            ops.resize(before);
            return 0;
        }
        ops[before].extent = extent(node_buffer(pn));
        return q;
    }

    // A path at `pos` of words, its head holding a callable whose
    // refinements the others name (see refined_layout): decoded as a call of
    // it, the refinements' arguments after the mandatory ones in the path's
    // order, what its path's cells are kept (see decoded::path_marks). 0
    // when it is anything else, or its arguments are not decoded; nothing is
    // added then.
    uint32_t refined_call(uint32_t pos, const Cell& path, uint8_t no_infix) {
        Node pn = path.data2;
        if (path.data1 + 2 > code_size(pn) || depth >= MAX_DEPTH) return 0;
        Cell* head = code_at(pn, path.data1);
        if (type_of(head) != TYPE_WORD) return 0;
        const Cell* hv = peek_word(head);
        if (!hv || !is_callable(type_of(hv)) || type_of(hv) == TYPE_ROUTINE) return 0;
        if (int32_t(head->data3) < 0) keep_index(head, hv);
        Cell word = *head;
        Cell fn = *hv;
        // A callee not called yet leaves the path to the walker, as before
        // the decoding of such calls: the form is not made again for it.
        Node desc = built_arg_frame_node(&fn);
        if (!desc) return 0;
        uint64_t layout[decoded::refined::MOST_WORDS];
        uint32_t count, named;
        if (!refined_layout(&fn, desc, path, layout, count, named)) return 0;
        size_t before = ops.size();
        uint32_t i = add(decoded::K_REFINED, pos, no_infix);
        ops[i].value = fn;
        keep_word(i, word);
        ops[i].after = path;
        ops[i].count = uint16_t(count);
        ops[i].which = uint16_t(named);
        ops[i].fast = uint8_t(arg_frame_at(desc)->refinements);
        ops[i].cycles = collector::cycles;
        ops[i].types = uint32_t(masks.size());
        masks.insert(masks.end(), layout, layout + 2 * count + named);
        uint32_t q = pos + 1;
        for (uint32_t k = 0; k < count && q; k++) q = inside(q) ? full(q) : 0;
        if (!q) {
            ops.resize(before);
            return 0;
        }
        ops[i].extent = extent(node_buffer(pn));
        ops[i].marks = decoded::path_marks(&path);
        return close(i, q);
    }

    // A value with no operators after it; 0 when it is not decoded.
    uint32_t primary(uint32_t pos, uint8_t no_infix) {
        if (!inside(pos)) return 0;
        Cell c = *code_at(code, pos);
        switch (type_of(&c)) {
        case TYPE_WORD: {
            Cell word;
            const Cell* v = bound_word(pos, &word);
            int t = v ? type_of(v) : TYPE_UNSET;
            if (is_callable(t)) return call(pos, *v, word, no_infix, nullptr);
            if (t == TYPE_UNSET || t == TYPE_OP) return close(add(decoded::K_WALK, pos, no_infix), pos + 1);
            uint32_t i = add(decoded::K_WORD, pos, no_infix);
            keep_word(i, word);
            return close(i, pos + 1);
        }
        case TYPE_PAREN: {
            if (inline_block(c, pos, no_infix)) return pos + 1;
            uint32_t i = add(decoded::K_PAREN, pos, no_infix);
            ops[i].value = c;
            return close(i, pos + 1);
        }
        case TYPE_SET_WORD:
        case TYPE_SET_PATH: {
            bool word = type_of(&c) == TYPE_SET_WORD;
            uint32_t i = add(word ? decoded::K_SET : decoded::K_WALK, pos, no_infix);
            if (word) {
                // The slot a set-word sets in place is never an object's
                // field (whose setting is watched): see context::poke_slot.
                Cell w;
                bound_word(pos, &w);
                keep_word(i, w);
                if (context::is_object_context(w.data1)) {
                    ops[i].keeps_slot = 0;
                    ops[i].object_field = 1;
                }
            }
            if (!inside(pos + 1)) return 0;
            uint32_t q = full(pos + 1);
            if (!q) return 0;
            if (!word) ops.resize(i + 1);
            else ops[i].fast = set_value(ops[i + 1]);
            return close(i, q);
        }
        case TYPE_PATH: {
            if (uint32_t q = method_call(pos, c, no_infix)) return q;
            if (uint32_t q = refined_call(pos, c, no_infix)) return q;
            return close(add(decoded::K_WALK, pos, no_infix), pos + 1);
        }
        case TYPE_GET_WORD: case TYPE_LIT_WORD: case TYPE_LIT_PATH: case TYPE_ISSUE:
        // Any other path is taken by the walker; what follows is decoded as if
        // it took no arguments, and a path that does take some ends the
        // decoded run.
        case TYPE_GET_PATH:
            return close(add(decoded::K_WALK, pos, no_infix), pos + 1);
        case TYPE_OP: case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE:
            return 0;
        default: {
            uint32_t i = add(decoded::K_VALUE, pos, no_infix);
            ops[i].value = c;
            return close(i, pos + 1);
        }
        }
    }
};

}  // namespace

namespace {

// Whether a step may be a quick step without calls: a value, a word, quick
// arithmetic, a set-word of one of those, a conditional (whose branch taken
// may be one).
bool may_be_quick(const decoded::Op* op) {
    return op->kind == decoded::K_VALUE || op->kind == decoded::K_WORD ||
           (op->kind == decoded::K_SET && decoded::quick_set_value(op, false)) || op->kind == decoded::K_COND ||
           (op->kind == decoded::K_EXPR && op->fast && op->fast != decoded::QUICK_CALLS);
}

// Whether a function's body step may be taken as a quick step: one that may
// be (see may_be_quick), or a return of one that may be (but a set-word), or
// an exit, ending the body (see Op::which). What it asks is the same for as
// long as the record holds: the decoded call asks the record.
bool may_be_quick_body(const decoded::Op* op) {
    if (op->kind == decoded::K_CALL && op->which)
        return op->which == natives::N_EXIT || (op[1].kind != decoded::K_SET && may_be_quick(op + 1));
    return may_be_quick(op);
}

// Whether a whole expression's step is a conditional (see
// decoded::conditional_of) with a branch decoded inline as one call of
// return: `if n < 2 [return n]`.
bool has_return_branch(const decoded::Op* op) {
    op = decoded::conditional_of(op);
    if (!op) return false;
    const decoded::Op* b = op + 1 + op[1].size;
    for (uint32_t k = 1; k < op->count; k++, b += b->size) {
        if (b->kind != decoded::K_BLOCK || b[1].kind != decoded::K_CALL || b[1].count != 1) continue;
        const Cell& fn = b[1].value;
        if (type_of(&fn) == TYPE_NATIVE && fn.data1 == natives::N_RETURN) return true;
    }
    return false;
}

// Whether the whole expressions of an early record after its conditional
// may be taken as quick steps without a frame, to the block's `end` (0 when
// the record stops short of its tail): all but the last set nothing, as a
// call given up after them runs them again; the last may be a function's
// body step.
bool quick_after_conditional(const decoded::Record* r, uint32_t end) {
    size_t n = r->tops.size();
    if (n < 2 || !end || r->ops[r->tops[n - 1]].next != end) return false;
    for (size_t k = 1; k + 1 < n; k++) {
        const decoded::Op* op = &r->ops[r->tops[k]];
        if (op->kind == decoded::K_SET || !may_be_quick(op)) return false;
    }
    return may_be_quick_body(&r->ops[r->tops[n - 1]]);
}

// The vectors a decoding builds its steps in, kept for the next one. The
// decoder runs no code, so no decoding begins inside another. Plain vectors
// of the file, not an object of decoded_record's: a raise may leave that
// function by a jump, past anything that would need cleaning up.
std::vector<decoded::Op> scratch_ops;
std::vector<uint64_t> scratch_masks;

}  // namespace

// The record of a block about to be evaluated from `pos`, when its decoded
// form can be run; null when the walker evaluates it. The first evaluation
// only sets the flag (most blocks a start-up runs, it runs once: they never
// cost a record); the second, when nothing wrote to the block since, makes
// the record and decodes.
decoded::Record* decoded_record(Node node, uint32_t pos, uint32_t end) {
    SeriesBuffer* b = node_buffer(node);
    decoded::Record* r = decoded::find(node);
    if (!r) {
        bool again = b->flags & series_flag::DECODED;
        decoded::arm(b);
        if (!again) return nullptr;
        r = decoded::fresh(node);
        r->pos = pos;
        r->extent = extent(b);
        r->epoch = decoded::epoch;
    }
    if (r->pos == pos && describes(r, b)) {
        if (r->decoded) return r->tops.empty() ? nullptr : r;
        if (r->wait) {
            r->wait--;
            return nullptr;
        }
        // Held while it is decoded; let go of before each answer.
        decoded::hold(r);
        r->ops.clear();
        r->tops.clear();
        r->single = false;
        r->one = false;
        r->quick_body = false;
        r->early = false;
        r->cond_at = 0;
        r->quick_rest = false;
        r->lean = decoded::LEAN_UNKNOWN;
        r->masks.clear();
        // The steps are made in scratch vectors that every decoding reuses,
        // then copied to the record at their final size: grown step by step
        // in the record, each form left a trail of freed buffers of twice
        // the size before (some 70 KB at start-up, a page fault apiece).
        scratch_ops.clear();
        scratch_masks.clear();
        Decoder d{node, end, scratch_ops, scratch_masks};
        for (uint32_t q = pos; q < end;) {
            uint32_t i = uint32_t(scratch_ops.size());
            d.depth = 0;
            uint32_t next = d.full(q);
            if (!next) {
                scratch_ops.resize(i);
                break;
            }
            r->tops.push_back(i);
            q = next;
        }
        // A callee not called yet: the form is made again at a later run,
        // a few times at the most.
        if (d.unbuilt && r->redecodes < decoded::REDECODES) {
            r->wait = (1u << r->redecodes) - 1;
            r->redecodes++;
            r->tops.clear();
            decoded::let_go(r);
            return nullptr;
        }
        r->ops.assign(scratch_ops.begin(), scratch_ops.end());
        r->masks.assign(scratch_masks.begin(), scratch_masks.end());
        r->decoded = true;
        // Decoding may have armed inlined cells again: the form is made now.
        r->epoch = decoded::epoch;
        bool whole = r->tops.size() == 1 && r->ops[r->tops[0]].next == end && end == code_size(node);
        r->single = whole && end > pos + 1;
        r->one = whole && end == pos + 1 &&
                 (r->ops[0].kind == decoded::K_VALUE || r->ops[0].kind == decoded::K_WORD);
        // A return or exit ending the block: run as a function's body, it
        // ends the call as falling off the end would (see Op::which).
        if (!r->tops.empty()) {
            decoded::Op& last = r->ops[r->tops.back()];
            const Cell& fn = last.value;
            if (last.kind == decoded::K_CALL && last.next == end && end == code_size(node) &&
                type_of(&fn) == TYPE_NATIVE && (fn.data1 == natives::N_RETURN || fn.data1 == natives::N_EXIT))
                last.which = uint16_t(fn.data1);
        }
        r->quick_body = (r->single || r->one) && may_be_quick_body(r->ops.data());
        r->early = !r->tops.empty() && r->tops[0] == 0 && has_return_branch(r->ops.data());
        r->cond_at = r->early ? uint8_t(decoded::conditional_of(r->ops.data()) - r->ops.data()) : 0;
        r->quick_rest = r->early && quick_after_conditional(r, end == code_size(node) ? end : 0);
        decoded::Record* answer = r->tops.empty() ? nullptr : r;
        decoded::let_go(r);
        return answer;
    }
    // A decoded form still running further up the machine stack must never
    // see the flag set again for cells it was not made from.
    if (r->running) return nullptr;
    r->pos = pos;
    b = node_buffer(node);
    r->extent = extent(b);
    r->decoded = false;
    r->single = false;
    r->one = false;
    r->quick_body = false;
    r->early = false;
    r->cond_at = 0;
    r->quick_rest = false;
    r->lean = decoded::LEAN_UNKNOWN;
    r->redecodes = 0;
    r->wait = 0;
    r->ops.clear();
    r->tops.clear();
    decoded::arm(b);
    r->epoch = decoded::epoch;
    return nullptr;
}

// A typeset as a mask of type ids.
static_assert(TYPE_MAX < 64, "a type id is a bit of a 64-bit mask");
uint64_t type_mask(const Cell* ts) {
    uint64_t mask = 0;
    for (int t = 0; t <= TYPE_MAX; t++)
        if (typeset::has(ts, t)) mask |= uint64_t(1) << t;
    return mask;
}

}  // namespace vyx::interp
