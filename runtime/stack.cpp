/*
 * Holds the value stack and the frame stack and moves them in step: each frame push records the
 * caller's arguments base as an index and makes the value top the callee's base, and each pop puts
 * that base back. break, continue, return, exit and throw search down the frames for a target,
 * stopping at a try/all frame. They cut both stacks back so the target is the top frame, write the
 * result or thrown value at its base, and set `thrown`. Cutting frames gives each function context
 * its saved values reference back. The readers at the end walk the frames top down to name the
 * caller and to list the calls for error reports.
 */
#include "runtime/stack.h"

#include "runtime/cells.h"
#include "runtime/memory.h"
#include "runtime/raise.h"

namespace vyx::stack {

// Aligned to 64 bytes, so each stack begins on its own cache line.
alignas(64) Cell value_area[VALUE_STACK_CELLS];
alignas(64) Frame frame_area[FRAME_STACK_RECORDS];
Cell* top = value_area;
Cell* arguments = value_area;
Frame* frame_top = frame_area;
uint32_t thrown = EXIT_NONE;
uint32_t throw_origin = 0;
uint32_t sym_body = 0;
uint32_t sym_anon = 0;

namespace {

// Cycle-stack hook: emptied on overflow so that a mold or compare that ran
// out of stack does not leave stale entries behind. The cycle stack's owner
// installs it.
void no_cycle_reset() {}

// Stored at the bottom cell by reset, so the outermost result slot reads unset.
const Cell UNSET{TYPE_UNSET, 0, 0, 0};

[[noreturn]] void overflow() {
    raise_error(err::internal_stack_overflow);
}

// A frame with no symbol, or one named <body> or <anon>, does not count as a call for names and
// call lists.
bool named(const Frame* f) {
    if (f->symbol == 0) return false;
    return f->symbol != sym_body && f->symbol != sym_anon;
}


}  // namespace

void (*cycle_reset)() = no_cycle_reset;


void init() { reset(); }

void reset() {
    top = arguments = bottom;
    *bottom = UNSET;
    frame_top = frame_bottom;
    thrown = EXIT_NONE;
    throw_origin = 0;
}

void value_stack_overflow() {
    // Leave a few cells of room for the error's own work.
    top -= 5;
    cycle_reset();
    overflow();
}

// Frames --------------------------------------------------------------------

void frame_stack_overflow() {
    // Keeps up to five cells free for the error's work, never going below bottom.
    top = top - bottom < 5 ? bottom : top - 5;
    cycle_reset();
    overflow();
}


uint32_t frame_base(const Frame* f) {
    // The record above f saved the arguments base that was current while f was on top, which is
    // f's own base; for the top frame that base is still the live arguments.
    return f + 1 < frame_top ? (f + 1)->saved_arguments : index_of(arguments);
}

// Pops top down, so a context shared by several frames ends up with the value saved by the lowest
// of them, the one it had before any of them ran.
void restore_frame_top(Frame* position) {
    while (frame_top > position) restore_context(--frame_top);
}

// Pops ------------------------------------------------------------------------


void pop_frame_discard() {
    Frame* f = --frame_top;
    top = arguments = bottom + f->saved_arguments;
}

void pop_frames_to_kind(FrameKind kind, bool keep) {
    Frame* remembered = frame_top;
    // Pops down to and including the nearest frame of the kind or a try/all frame, restoring each
    // function context; if neither is found, the frame stack is emptied.
    while (frame_top > frame_bottom) {
        Frame* f = --frame_top;
        restore_context(f);
        uint32_t k = f->kind();
        if (k == uint32_t(kind) || k == FRAME_TRY_ALL) break;
    }
    if (keep) frame_top++;
    if (frame_top == remembered) {
        top = arguments + 1;
    } else if (frame_top == frame_bottom) {
        // Every frame is gone, so both stacks are emptied.
        arguments = top = bottom;
    } else {
        top = arguments + 1;
        arguments = bottom + frame_top->saved_arguments;
    }
    if (!keep) frame_top++;
}

void pop_frames_to_kind_pass_result(FrameKind kind) {
    Cell* from = arguments;
    pop_frames_to_kind(kind, false);
    Cell* base = bottom + frame_top->saved_arguments;
    copy_cell(from, base);
    arguments = top = base;
}

// Non-local exits ------------------------------------------------------------

namespace {

// Finds the target of an exit, walking down from `start`. Answers null when a
// try/all frame or the bottom is met first.
template <typename Match>
Frame* find_target(Frame* start, Match match) {
    // The match is tested before the try/all stop, so a try/all frame that matches is itself the
    // target.
    for (Frame* f = start - 1; f >= frame_bottom; f--) {
        uint32_t k = f->kind();
        if (match(f)) return f;
        if (k == FRAME_TRY_ALL) return nullptr;
    }
    return nullptr;
}

// Cuts both stacks back so that `target` is the top frame and its call holds
// nothing yet: the receiver fills its result slot.
Cell* cut_to(Frame* target) {
    // Read before cutting: once target is the top frame, frame_base would give the live arguments
    // instead of target's base.
    uint32_t base = frame_base(target);
    restore_frame_top(target + 1);
    arguments = top = bottom + base;
    return arguments;
}

}  // namespace

void raise_break(bool with_value, bool is_continue) {
    // The search starts below the top frame, which belongs to the native raising the exit.
    Frame* start = frame_top > frame_bottom ? frame_top - 1 : frame_top;
    Frame* loop = find_target(start, [](const Frame* f) { return f->kind() == FRAME_LOOP; });
    if (!loop) raise_error(is_continue ? err::throw_continue : err::throw_break);
    // Read before the cut moves arguments.
    Cell value = *arguments;
    Cell* slot = cut_to(loop);
    *slot = (with_value && !is_continue) ? value : UNSET;
    top = slot + 1;
    thrown = is_continue ? EXIT_CONTINUE : EXIT_BREAK;
}

void raise_return(bool is_return, bool start_at_top) {
    // start_at_top makes the top frame a candidate as well.
    Frame* start = (!start_at_top && frame_top > frame_bottom) ? frame_top - 1 : frame_top;
    Frame* body = find_target(start, [](const Frame* f) { return f->body(); });
    if (!body) raise_error(err::throw_return);
    Cell value = *arguments;
    Cell* slot = cut_to(body);
    *slot = is_return ? value : UNSET;
    top = slot + 1;
    thrown = is_return ? EXIT_RETURN : EXIT_EXIT;
}

void raise_throw(uint32_t code) {
    Cell value = arguments[0];
    // The name is the second argument when one was given, else none.
    Cell name = top > arguments + 1 ? arguments[1] : Cell{TYPE_NONE, 0, 0, 0};
    throw_value(value, name, code);
}

void throw_value(Cell value, Cell name, uint32_t code) {
    Frame* start = frame_top > frame_bottom ? frame_top - 1 : frame_top;
    // Only the first throw records its depth; a later throw before that depth is read keeps the
    // earlier one.
    if (!throw_origin) throw_origin = uint32_t(frame_top - frame_bottom);
    Frame* catcher = find_target(start, [](const Frame* f) { return f->kind() == FRAME_CATCH; });
    if (!catcher) {
        // Cleared so an uncaught throw leaves no depth behind for later name lookups.
        throw_origin = 0;
        raise_error(err::throw_throw, &value);
    }
    cut_to(catcher);
    // The catcher's base gets the value, then the name above it.
    push(&value);
    push(&name);
    thrown = code;
}

// Call-stack reading -----------------------------------------------------------

CallName calling_function_name(bool skip_top) {
    Frame* start = frame_top;
    if (skip_top && start > frame_bottom) start--;
    if (throw_origin) {
        Frame* origin = frame_bottom + throw_origin;
        // A recorded depth above the current top is ignored; either way it is used only once.
        if (origin <= frame_top) start = origin;
        throw_origin = 0;
    }
    for (Frame* f = start - 1; f >= frame_bottom; f--)
        if (named(f)) return CallName{f->symbol, f->word_context};
    return CallName{0, 0};
}

const Frame* calling_frame() {
    for (Frame* f = frame_top - 1; f >= frame_bottom; f--)
        if (f->symbol != 0 && f->symbol != sym_body) return f;
    return nullptr;
}

Cell* arguments_of(const Frame* f) { return f + 1 < frame_top ? bottom + (f + 1)->saved_arguments : arguments; }

void collect_calls(Cell* block) {
    for (Frame* f = frame_top - 1; f >= frame_bottom; f--) {
        if (!named(f)) continue;
        // A frame with a function context is listed under that context, otherwise under the naming
        // word's context.
        Cell* w = append_cell(block);
        *w = Cell{TYPE_WORD, f->function_context ? f->function_context : f->word_context, f->symbol, 0xFFFFFFFF};
        Cell* n = append_cell(block);
        *n = Cell{TYPE_INTEGER, 0, f->saved_arguments, 0};
    }
}

}  // namespace vyx::stack
