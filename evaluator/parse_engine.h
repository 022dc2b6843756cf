// The parse engine's own header, for its two sources alone: parse.cpp (the
// loop, fetching, matching, results and the keywords a loop runs most) and
// parse_rules.cpp (edits, collect and keep, the trace callback, the rarer
// keywords and the native). The engine's state and its small steps are
// inline here; a member either source defines `inline` is for that source
// alone.
#pragma once
#include <cstdint>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "evaluator/parse.h"
#include "runtime/cell.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace vyx::parse::detail {

using stack::thrown;

const Cell NONE_CELL{TYPE_NONE, 0, 0, 0};

enum Kind : uint8_t {
    F_BLOCK,    // a rule block being run
    F_REPEAT,   // any, some, opt, while, counted ranges
    F_TO,       // to and thru
    F_COPY,     // copy word, set word
    F_NOT,      // not, ahead
    F_REMOVE,
    F_CHANGE,
    F_COLLECT,
    F_KEEP,
    F_INTO,
};

// Flag bits of a frame.
enum : uint8_t {
    FL_CASE = 1,      // block: the case mode to restore when it ends
    FL_WHILE = 2,     // repeat: keeps going without progress
    FL_THRU = 2,      // to/thru
    FL_SET = 2,       // copy/set
    FL_AHEAD = 2,     // not/ahead
    FL_ONLY = 2,      // change only
    FL_PICK = 2,      // keep pick
    FL_INTO = 2,      // collect into
    FL_AFTER = 4,     // collect after
    FL_SETWORD = 8,   // collect set
};

// One frame. The cells are roots for the collector: a block frame holds the
// rule block it runs (b) and the one it returns to (a); an into frame the
// outer input (a); copy, set and collect frames their word (a) and collect
// its block (b).
struct Frame {
    uint8_t kind;
    uint8_t flags;
    uint32_t start;     // input position when the frame began
    uint32_t iter;      // repeat: iteration start; to/thru: scan position; into: outer /part limit
    uint32_t rule_pos;  // block: where the parent goes on; repeat, to/thru: the rule they run
    uint32_t input_node;
    int32_t min, max, count;
    int64_t ahead;  // repeat: input left ahead when the iteration began
    int64_t grown;  // repeat: the engine's own edits (`grown`) when the iteration began
    Cell a, b;
};

// Frames of every running parse; a nested parse (from a paren or a callback)
// works above the frames of the one that started it.
extern std::vector<Frame> frames;

// The engines running now, innermost last: their input and rule cells are
// roots too.
struct Engine;
extern std::vector<Engine*> engines;

// The collector's root callback: every frame's cells and every engine's.
void mark_frames();

[[noreturn]] void raise_word_error(err::Id id, uint32_t symbol);

// The keywords, as the engine's own small codes (0: no keyword); a code
// indexes the table of keyword handlers (Engine::keyword_handlers).
enum Key : uint8_t {
    K_NONE_,  // no keyword
    K_BAR, K_SKIP, K_ANY, K_SOME, K_COPY, K_TO, K_THRU, K_END, K_REMOVE, K_BREAK, K_OPT, K_KEEP, K_PICK,
    K_FAIL, K_AHEAD, K_WHILE, K_INTO, K_INSERT, K_ONLY, K_CHANGE, K_IF, K_NOT, K_QUOTE, K_COLLECT,
    K_AFTER, K_SET, K_CASE, K_REJECT, K_NONE,
    K_COUNT
};

// Keyword code by raw symbol id: -1 not looked at yet, else the code (0 for
// none). Rule words are tested at every step, so the answer is kept; the
// table's address and size are kept apart so a look-up reads two globals.
extern std::vector<int8_t> keyword_cache;
extern const int8_t* keyword_table;
extern uint32_t keyword_table_size;

// The canonical symbol of each keyword code.
struct Keywords {
    int32_t sym[K_COUNT] = {};
    bool ready = false;
    void load();
};
extern Keywords kw;

// The keyword code of a symbol, K_NONE_ for none; worked out once per symbol.
[[gnu::noinline]] Key keyword_code_slow(int32_t raw);

// Every rule word's first question: answered from the cache once known.
inline Key keyword_code(int32_t raw) {
    if (uint32_t(raw) < keyword_table_size) {
        int8_t e = keyword_table[uint32_t(raw)];
        if (e >= 0) return Key(e);
    }
    return keyword_code_slow(raw);
}

// The value of a word, or null when its context has no slot for it (a word
// never set). Only good until the next allocation.
inline const Cell* lookup(const Cell* w) {
    if (word::ctx_of(w) == 0) return nullptr;
    if (word::index_of(w) < 0) return context::get_value_ptr(word::symbol_of(w), word::ctx_of(w));
    return interp::word_value(w);
}

inline Cell integer_cell(int32_t v) { return Cell{TYPE_INTEGER, 0, uint32_t(v), 0}; }
inline Cell logic_cell(bool v) { return Cell{TYPE_LOGIC, v ? 1u : 0u, 0, 0}; }

inline uint32_t input_length(const Cell* s) { return series::length_from_head(s); }

// Whether a value is a series the engine can match as input.
inline bool is_input_type(int t) { return is_any_block(t) || is_any_string(t) || t == TYPE_BINARY; }

enum InputKind { IN_BLOCK, IN_STRING, IN_BINARY };
inline InputKind kind_of_input(int t) {
    return is_any_block(t) ? IN_BLOCK : t == TYPE_BINARY ? IN_BINARY : IN_STRING;
}

// Folds a code point for a case-insensitive compare (ASCII without a call).
inline uint32_t fold(uint32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return string::fold_upper(c);
}

struct Engine {
    Cell input;          // the input series (its index is not used: `pos` is)
    Cell rules;          // the rule block being run
    Cell result_block;   // what a top-level collect made (none when nothing)
    Cell callback;       // the trace callback, or none
    uint32_t pos = 0;    // input position
    uint32_t rpos = 0;   // rule position in `rules`
    uint32_t limit = UINT32_MAX;  // /part limit (an index), UINT32_MAX for none
    uint32_t base = 0;   // this call's first frame
    InputKind in = IN_BLOCK;
    bool case_ = false;
    bool stopped = false;  // the trace callback answered false
    bool match = false;    // the last result, for the trace callback
    bool tracing = false;  // a callback is set and has not stopped the parse
    // Code the engine does not run itself (a watched word's handler, a
    // path, a series owner's hook) may have shortened the input: the next
    // fetch clamps the position. Parens and the callback clamp at once.
    bool unclamped = false;
    // Net growth of the input by the engine's own insert, change and remove
    // since the parse began; code in parens does not count.
    int64_t grown = 0;
    // Removals the engine makes itself are not carried out one by one (each
    // would move the whole rest of the input): what went stays in the buffer
    // as a gap of `gap` dead elements at logical index `gap_at`, moved along
    // as later removals come, and the buffer is cut once. Positions are
    // logical throughout; phys() gives an element's place in the buffer. The
    // gap closes before anything but the engine's own matching can see the
    // input: a paren that may reach it (see paren_may_reach_input), the
    // callback, a path, an edit, an input change, the engine's end however
    // it comes (see remove_into_gap).
    uint32_t gap_at = UINT32_MAX;
    uint32_t gap = 0;

    Engine() {
        input = rules = result_block = callback = NONE_CELL;
        engines.push_back(this);
        base = uint32_t(frames.size());
    }
    ~Engine() {
        // Any way out (an error, a pending exit, the normal end) leaves the
        // input and the stack as this call found them.
        close_gap();
        frames.resize(base);
        engines.pop_back();
    }

    // ---- input access

    uint32_t tail() const { return input_length(&input) - gap; }
    // The buffer index of element k.
    uint32_t phys(uint32_t k) const { return k >= gap_at ? k + gap : k; }
    // The buffer index of the first of the n elements from `at`, the gap
    // closed first when it lies among them.
    uint32_t span(uint32_t at, uint32_t n) {
        if (at >= gap_at) return at + gap;
        if (gap && n > gap_at - at) [[unlikely]] cut_gap();
        return at;
    }
    void close_gap() {
        if (gap) [[unlikely]] cut_gap();
    }
    uint32_t end() const {
        uint32_t t = tail();
        return limit < t ? limit : t;
    }
    void clamp() {
        uint32_t t = tail();
        if (pos > t) pos = t;
    }
    uint32_t clamp_index(uint32_t i) const {
        uint32_t t = tail();
        return i > t ? t : i;
    }
    // Code unit k of a string or binary input.
    uint32_t unit_at(uint32_t k) const {
        SeriesBuffer* b = series::buffer_of(&input);
        return string::get_char(series::read_element_at(b, phys(k)), b->unit());
    }

    // ---- frames

    // A new frame starting here; a repetition sets its `ahead` itself.
    Frame& push(Kind k) {
        need_room();
        return frames.emplace_back(Frame{k, 0, pos, pos, 0, input.data2, 0, 0, 0, 0, 0, NONE_CELL, NONE_CELL});
    }
    // The check of push: one more frame must fit. A command run without its
    // frame checks it all the same.
    void need_room() const {
        if ((frames.size() - base + 1) * 3 > STACK_LIMIT_CELLS) raise_error(err::script_parse_stack);
    }
    Frame& top() { return frames.back(); }
    void pop() { frames.pop_back(); }
    bool at_base() const { return frames.size() == base; }

    // ---- rules

    uint32_t rule_count() const { return blk::size(rules.data2); }
    // Reads leave the block's DECODED mark alone: only a write clears it.
    Cell rule_at(uint32_t i) const { return node_buffer(rules.data2)->read_cells()[i]; }
    bool has_rule(uint32_t i) const { return i < rule_count(); }
    // The keyword a rule cell is, or K_NONE_.
    [[gnu::always_inline]] Key keyword_of(const Cell* c) const {
        return type_of(c) == TYPE_WORD ? keyword_code(word::symbol_of(c)) : K_NONE_;
    }
    bool is_keyword(const Cell* c) const { return keyword_of(c) != 0; }
    // The rule a keyword applies to must be there, and be no bar.
    void need_rule(Key keyword, uint32_t at) const {
        if (at >= rule_count()) end_error(keyword);
        Cell c = rule_at(at);
        if (keyword_of(&c) == K_BAR) end_error(keyword);
    }

    // ---- the trace callback

    // Tells the callback, when there is one, of an event.
    [[gnu::always_inline]] void trace_event(int32_t event) {
        if (tracing) [[unlikely]] report_event(event);
    }

    enum Step { FETCH, RESULT, BLOCK_END, DONE };

    bool pending_result = true;
    Step result_true() {
        pending_result = true;
        return RESULT;
    }

    // ---- keywords
    //
    // Each keyword is one handler of the table below, found by the keyword's
    // code (which the symbol cache gives for a rule word). A handler starts
    // with rpos on its keyword and `next` just past it, and pending_result
    // true; it answers the next step, its result in pending_result when that
    // is RESULT.

    using Handler = Step (*)(Engine&, Key, uint32_t);
    static const Handler keyword_handlers[K_COUNT];

    // ---- defined in parse.cpp

    void remember_index(uint32_t at, const Cell* word, const Cell* slot) const;
    Cell rule_word_rule(uint32_t at) const;
    Cell word_value(const Cell* w, bool as_rule) const;
    bool eval_paren(const Cell* paren, Cell* out);
    int32_t match_text(const Cell* rule, uint32_t at, uint32_t stop);
    int32_t match_utf8(const Cell* rule, uint32_t at, uint32_t stop);
    int32_t match_scanned_type(const Cell* rule, uint32_t at, uint32_t stop);
    int32_t match_value(const Cell* rule_in, uint32_t at, uint32_t stop, bool literal);
    bool is_simple(const Cell* v) const;
    bool simple_rule(uint32_t i, Cell* out) const;
    void copy_part(uint32_t from, uint32_t to, Cell* out);
    void set_word(const Cell* w, const Cell* value, int64_t at = -1);
    void capture(const Cell* word, uint32_t start, bool set, uint32_t at);
    void check_recursion(const Cell* b, const Frame* upto) const;
    void enter_block(const Cell* block_in, uint32_t next);
    bool next_alternative();
    uint32_t rule_end(uint32_t i) const;
    bool count_at(uint32_t i, int32_t* out) const;
    bool repeat_simple(const Cell* v, int32_t min, int32_t max);
    bool lean_rule(uint32_t at);
    bool scan_simple(const Cell* v, bool thru);
    [[noreturn]] void end_error(Key keyword) const;
    void unwind_to_block();
    bool leave_loop();
    bool goes_on(const Frame& f, int32_t count, uint32_t t) const;
    bool halted_between_rounds();
    bool restart_block();
    [[gnu::always_inline]] Step value_rule(const Cell* val, bool* r);
    bool run(const Cell* rule_block);
    [[gnu::always_inline]] Step fetch(bool* r);
    Step value_cell_rule(const Cell* v, bool* r);
    [[gnu::always_inline]] Step result(bool r, bool* out);
    Step block_result(bool r);
    Step repeat_result(bool r, bool* out);
    Step to_result(bool r);
    Step copy_result(bool r);
    Step not_result(bool* out);
    Step into_result(bool r, bool* out);
    [[gnu::always_inline]] Step block_end(bool* r);
    Step counted(int32_t n);
    Step repeat(int32_t min, int32_t max, uint32_t subject, bool is_while);
    Step keyword(Key k, bool* r);
    Step keyword_step(Key k);
    Step skip_(Key, uint32_t next);
    Step end_(Key, uint32_t next);
    Step none_(Key, uint32_t next);
    Step fail_(Key, uint32_t next);
    Step break_(Key k, uint32_t);
    Step repeat_(Key k, uint32_t next);
    Step to_(Key k, uint32_t next);
    Step copy_(Key k, uint32_t next);
    Step not_(Key k, uint32_t next);
    Step quote_(Key k, uint32_t next);
    Step into_(Key k, uint32_t next);

    // ---- defined in parse_rules.cpp

    int64_t edit(int action, uint32_t at, const Cell* value, int32_t part, bool only);
    void remove_range(uint32_t from, uint32_t to);
    bool remove_into_gap(uint32_t from, uint32_t to);
    [[gnu::noinline]] void cut_gap();
    bool runs_as_rules(Node block) const;
    bool value_may_reach_input(const Cell* v, int depth) const;
    bool paren_may_reach_input(const Cell* paren) const;
    bool edit_value(const Cell* v, Cell* out);
    Frame* collect_frame(size_t below);
    void keep_value(const Cell* value);
    void keep_part(uint32_t from, uint32_t to, bool pick);
    Cell collect_target(const Cell* w);
    [[gnu::noinline]] void report_event(int32_t event);
    Step change_result(bool r);
    Step collect_result(bool r);
    void collect_insert(const Cell* w, Cell* collected, bool after);
    Step remove_(Key k, uint32_t next);
    Step insert_(Key k, uint32_t next);
    Step change_(Key k, uint32_t next);
    Step keep_(Key k, uint32_t next);
    void keep_paren(const Cell* paren, bool pick);
    Step collect_(Key k, uint32_t next);
    Step if_(Key k, uint32_t next);
    Step case_word_(Key k, uint32_t next);
    Step misplaced_(Key, uint32_t);
    uint32_t after_only(uint32_t at, bool* only) const;
};

}  // namespace vyx::parse::detail
