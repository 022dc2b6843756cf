// The parse engine.
//
// One loop runs every rule. Each rule ends in a result (matched or not)
// that goes to the frame on top of the engine's stack: a block frame steps
// on to the next rule (or, on failure, to the next alternative), a command
// frame (a repetition, to/thru, copy, collect, into ...) takes the result of
// the one rule it applies to. Sub-rule blocks, commands and `into` levels are
// frames of that stack, never C++ calls, so nesting is bounded by the stack's
// limit and nothing else.
//
// Positions are element indexes from the input buffer's start. Parens,
// edits and the trace callback may shorten the input, so every position is
// clamped to the current tail when it is used. The engine keeps no buffer
// address across anything that may allocate.
//
// This file holds the loop, fetching and matching, the results, and the
// keywords the loop runs most; parse_rules.cpp the rest (edits, collect
// and keep, the trace callback, the native). parse_engine.h declares the
// engine for both.
#include "evaluator/parse.h"

#include <cstring>

#include "datatypes/actions.h"
#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/call.h"
#include "evaluator/helpers.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/native_table.h"
#include "evaluator/parse_engine.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/raise.h"

namespace vyx::parse::detail {

std::vector<Frame> frames;
std::vector<Engine*> engines;

[[noreturn]] void raise_word_error(err::Id id, uint32_t symbol) {
    Cell w = word::make_cell(TYPE_WORD, context::global, int32_t(symbol), -1);
    raise_error(id, &w);
}

std::vector<int8_t> keyword_cache;
const int8_t* keyword_table = nullptr;
uint32_t keyword_table_size = 0;
Keywords kw;

Key keyword_code_slow(int32_t raw) {
    if (raw <= 0) return K_NONE_;
    if (size_t(raw) >= keyword_cache.size()) {
        keyword_cache.resize(size_t(raw) + 256, -1);
        keyword_table = keyword_cache.data();
        keyword_table_size = uint32_t(keyword_cache.size());
    }
    int8_t& e = keyword_cache[size_t(raw)];
    if (e < 0) {
        int32_t s = symbol::resolve(raw);
        e = 0;
        for (int k = 1; k < K_COUNT; k++)
            if (kw.sym[k] == s) e = int8_t(k);
    }
    return Key(e);
}

// A word of the rule block found by its symbol keeps the index in the
// block's own cell, so the next step reads its value directly (the
// interpreter does the same for code). Nothing here allocates.
inline void Engine::remember_index(uint32_t at, const Cell* word, const Cell* slot) const {
    Node ctx = word->data1;
    if (!ctx || !slot || int32_t(word->data3) != -1 || at >= rule_count()) return;
    const Cell* cc = node_buffer(ctx)->cell_head();
    if (cc->header & context::FLAG_STACK) return;
    const Cell* head = blk::at(cc->data2, 0);
    if (slot < head || slot >= head + blk::size(cc->data2)) return;
    Cell* c = blk::at(rules.data2, at);
    if (int32_t(c->data3) == -1 && c->data1 == word->data1 && c->data2 == word->data2)
        c->data3 = uint32_t(slot - head);
}

// The value of the rule word at `at` standing as a rule, found once (an
// unset word is an invalid rule).
inline Cell Engine::rule_word_rule(uint32_t at) const {
    Cell w = rule_at(at);
    const Cell* v = lookup(&w);
    remember_index(at, &w, v);
    if (!v || type_of(v) == TYPE_UNSET) {
        set_cell_type(&w, TYPE_WORD);
        raise_error(err::script_parse_rule, &w);
    }
    return *v;
}

// The value of a word used as a rule or an argument. An unset word is an
// invalid rule where it stands as a rule, no-value where it is an argument.
Cell Engine::word_value(const Cell* w, bool as_rule) const {
    Cell word = *w;
    const Cell* v = lookup(&word);
    Cell r = v ? *v : Cell{TYPE_UNSET, 0, 0, 0};
    if (type_of(&r) == TYPE_UNSET) {
        Cell plain = word;
        set_cell_type(&plain, TYPE_WORD);
        raise_error(as_rule ? err::script_parse_rule : err::script_no_value, &plain);
    }
    return r;
}

// Evaluates a paren; its value is written to `out` when asked. Answers
// false when an exit is pending (the caller leaves at once).
bool Engine::eval_paren(const Cell* paren, Cell* out) {
    if (gap && paren_may_reach_input(paren)) cut_gap();
    trace_event(int32_t(words::paren.data2));
    Cell p = *paren;
    Cell* saved = stack::top;
    stack::push(&p);  // kept while it runs: the paren may remove itself
    interp::eval_whole_block(&p, true);
    if (thrown) return false;
    if (out) *out = *(stack::top - 1);
    stack::top = saved;
    clamp();
    return true;
}

// ---- matching one value at the current position
// Each answers the number of input elements matched, or -1.

// Whether the characters of a text are all ASCII, so that they are their
// own UTF-8 bytes.
inline bool is_ascii_text(const SeriesBuffer* b, uint32_t start, uint32_t length) {
    if (b->unit() != 1) return false;
    const uint8_t* p = series::read_element_at(b, start);
    for (uint32_t i = 0; i < length; i++)
        if (p[i] >= 0x80) return false;
    return true;
}

// Text of a string-like or binary rule against string or binary input.
inline int32_t Engine::match_text(const Cell* rule, uint32_t at, uint32_t stop) {
    int t = type_of(rule);
    if (t == TYPE_CHAR) {
        if (at >= stop) return -1;
        // Bytes are no text: a byte matches the code point it equals.
        uint32_t c = unit_at(at), r = rule->data2;
        if (c == r || (!case_ && in != IN_BINARY && fold(c) == fold(r))) return 1;
        return -1;
    }
    if (t == TYPE_BITSET) {
        if (at >= stop) return -1;
        return bitset::test_bit(rule, unit_at(at)) ? 1 : -1;
    }
    bool tag = t == TYPE_TAG;
    uint32_t n = tag ? 2 : 0;
    if (gap && rule->data2 == input.data2) [[unlikely]] cut_gap();  // the rule is the input itself
    SeriesBuffer* rb = series::buffer_of(rule);
    uint32_t rlen = series::rs_length(rule);
    uint32_t rstart = rule->data1;
    if (in == IN_BINARY && t != TYPE_BINARY && !is_ascii_text(rb, rstart, rlen)) [[unlikely]]
        return match_utf8(rule, at, stop);
    n += rlen;
    if (stop < at || stop - at < n) return -1;
    bool exact = case_ || t == TYPE_BINARY || in == IN_BINARY;
    uint32_t k = span(at, n);  // a buffer index from here on
    SeriesBuffer* ib = series::buffer_of(&input);
    uint32_t iu = ib->unit(), ru = rb->unit();
    if (tag && string::get_char(series::read_element_at(ib, k++), iu) != '<') return -1;
    const uint8_t* ip = series::read_element_at(ib, k);
    const uint8_t* rp = series::read_element_at(rb, rstart);
    if (iu == 1 && ru == 1 && exact) {
        if (std::memcmp(ip, rp, rlen) != 0) return -1;
    } else {
        for (uint32_t i = 0; i < rlen; i++) {
            uint32_t c = string::get_char(ip + i * iu, iu), r = string::get_char(rp + i * ru, ru);
            if (c != r && (exact || fold(c) != fold(r))) return -1;
        }
    }
    if (tag && string::get_char(ip + rlen * iu, iu) != '>') return -1;
    return int32_t(n);
}

// A text against binary input, by its UTF-8 bytes (a tag's with its angle
// brackets): as find finds a text in a binary.
int32_t Engine::match_utf8(const Cell* rule, uint32_t at, uint32_t stop) {
    std::string bytes = string::to_utf8(rule);
    if (type_of(rule) == TYPE_TAG) bytes = "<" + bytes + ">";
    uint32_t n = uint32_t(bytes.size());
    if (stop < at || stop - at < n) return -1;
    const uint8_t* ip = series::read_element_at(series::buffer_of(&input), span(at, n));
    return std::memcmp(ip, bytes.data(), n) == 0 ? int32_t(n) : -1;
}

// A datatype (or typeset) against binary input: the lexer scans the
// next token there; its type decides, its length is what matched.
inline int32_t Engine::match_scanned_type(const Cell* rule, uint32_t at, uint32_t stop) {
    if (at >= stop) return -1;
    Cell from = input;
    from.data1 = span(at, stop - at);
    Cell* result = stack::push(&NONE_CELL);
    uint32_t consumed = 0;
    int t = lexer::scan_string_value(result, &from, int32_t(stop - at), true, true, false, false, &consumed,
                                     nullptr, nullptr);
    stack::top--;
    if (t <= 0 || t == TYPE_ERROR || consumed == 0) return -1;
    bool hit = type_of(rule) == TYPE_DATATYPE ? t == int(rule->data1) : typeset::has(rule, t);
    return hit ? int32_t(consumed) : -1;
}

// Whether comparing a value of type t with another reads nothing but the
// two values (and a string's or binary's own buffer).
inline bool compares_flat(int t) {
    if (is_any_word(t) || is_any_string(t)) return true;
    switch (t) {
    case TYPE_DATATYPE: case TYPE_TYPESET: case TYPE_BINARY: case TYPE_CHAR: case TYPE_INTEGER: case TYPE_FLOAT:
    case TYPE_PERCENT: case TYPE_MONEY: case TYPE_LOGIC: case TYPE_NONE: case TYPE_PAIR: case TYPE_TUPLE:
    case TYPE_DATE: case TYPE_TIME: case TYPE_BITSET: case TYPE_UNSET:
        return true;
    default:
        return false;
    }
}

// A value that is no keyword against the input at `at`: -1 no match,
// else the elements matched. `literal` (quote) takes datatypes as values.
inline int32_t Engine::match_value(const Cell* rule_in, uint32_t at, uint32_t stop, bool literal) {
    Cell rule = *rule_in;
    int t = type_of(&rule);
    if (in == IN_BLOCK) {
        if (at >= stop) return -1;
        // A rule whose comparison may look into other series may reach
        // the input itself.
        if (gap && !compares_flat(t)) [[unlikely]] cut_gap();
        Cell elem = *blk::at(input.data2, phys(at));
        int et = type_of(&elem);
        if (!literal && t == TYPE_DATATYPE) return et == int(rule.data1) ? 1 : -1;
        if (!literal && t == TYPE_TYPESET) return typeset::has(&rule, et) ? 1 : -1;
        if (t == TYPE_LIT_WORD && !literal) {
            if (!is_any_word(et) || et == TYPE_REFINEMENT || et == TYPE_ISSUE) return -1;
            if (case_) return word::symbol_of(&elem) == word::symbol_of(&rule) ? 1 : -1;
            return symbol::resolve(word::symbol_of(&elem)) == symbol::resolve(word::symbol_of(&rule)) ? 1 : -1;
        }
        if (t == TYPE_LIT_PATH && !literal) {
            if (et < TYPE_PATH || et > TYPE_GET_PATH) return -1;  // paths of any kind, nothing else
            set_cell_type(&rule, TYPE_PATH);
            set_cell_type(&elem, TYPE_PATH);
        }
        return actions::compare_values(&rule, &elem, case_ ? COMP_STRICT_EQUAL : COMP_EQUAL) ? 1 : -1;
    }
    switch (t) {
    case TYPE_CHAR: case TYPE_BITSET: case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG:
    case TYPE_EMAIL: case TYPE_REF: case TYPE_BINARY:
        return match_text(&rule, at, stop);
    case TYPE_INTEGER:
        if (in == IN_BINARY && literal) {
            if (at >= stop) return -1;
            return unit_at(at) == rule.data2 ? 1 : -1;
        }
        break;
    case TYPE_DATATYPE: case TYPE_TYPESET:
        if (literal) break;
        if (in == IN_BINARY) return match_scanned_type(&rule, at, stop);
        raise_error(err::script_parse_unsupported);
    default:
        break;
    }
    raise_error(err::script_parse_rule, &rule);
}

// Whether a rule value can be matched by match_value without the engine
// (the fast paths of repetitions and to/thru).
inline bool Engine::is_simple(const Cell* v) const {
    int t = type_of(v);
    if (in == IN_BLOCK) {
        return t == TYPE_DATATYPE || t == TYPE_TYPESET || t == TYPE_LIT_WORD || t == TYPE_STRING ||
               t == TYPE_CHAR || t == TYPE_FLOAT || t == TYPE_LOGIC;
    }
    switch (t) {
    case TYPE_CHAR: case TYPE_BITSET: case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG:
    case TYPE_EMAIL: case TYPE_REF: case TYPE_BINARY:
        return true;
    default:
        return false;
    }
}

// The rule at i as a simple value (a word is looked up), or false.
inline bool Engine::simple_rule(uint32_t i, Cell* out) const {
    Cell v = rule_at(i);
    if (type_of(&v) == TYPE_WORD) {
        if (is_keyword(&v)) return false;
        const Cell* val = lookup(&v);
        remember_index(i, &v, val);
        if (!val) return false;
        v = *val;
    }
    if (!is_simple(&v)) return false;
    *out = v;
    return true;
}

// ---- captures

// A copy of the input from `from` to `to` (clamped), of the input's type.
void Engine::copy_part(uint32_t from, uint32_t to, Cell* out) {
    from = clamp_index(from);
    to = clamp_index(to);
    if (to < from) to = from;
    uint32_t count = to - from;
    from = span(from, count);
    Cell* slot = stack::push(&NONE_CELL);
    series::copy_range(&input, from, count, slot);
    clear_new_line_flag(slot);
    *out = *slot;
    stack::top--;
}

// Sets a word; `at`, when given, is the word's place in the rule block,
// which keeps the index the setting found.
void Engine::set_word(const Cell* w, const Cell* value, int64_t at) {
    Cell word = *w;
    Cell v = *value;
    if (!context::poke(&word, &v)) {
        close_gap();  // a word watched by code
        context::set(&word, &v);
        unclamped = true;
    }
    if (at < 0 || int32_t(w->data3) != -1 || int32_t(word.data3) < 0 || uint32_t(at) >= rule_count()) return;
    Cell* c = blk::at(rules.data2, uint32_t(at));
    if (int32_t(c->data3) == -1 && c->data1 == w->data1 && c->data2 == w->data2) c->data3 = word.data3;
}

// copy (the input from `start` to here) or set (its first element, none
// when nothing matched) into the word at `at` of the rule block.
inline void Engine::capture(const Cell* word, uint32_t start, bool set, uint32_t at) {
    Cell w = *word, v;
    uint32_t from = clamp_index(start);
    if (set) {
        if (pos > from)
            series::element_value(&input, phys(from), &v);
        else
            v = NONE_CELL;
    } else {
        copy_part(from, pos, &v);
    }
    Cell* slot = stack::push(&v);
    set_word(&w, slot, at);
    stack::top--;
}

// ---- running

// A block entered where the frames below `upto` already run it, on the
// same input at the same position, would never end.
inline void Engine::check_recursion(const Cell* b, const Frame* upto) const {
    for (const Frame* f = frames.data() + base; f < upto; f++) {
        if (f->start == pos && f->kind == F_BLOCK && f->b.data2 == b->data2 && f->b.data1 == b->data1 &&
            f->input_node == input.data2) {
            raise_error(err::script_parse_infinite, b);
        }
    }
}

// Enters a rule block as a sub-rule; `next` is where the current block
// goes on afterwards.
inline void Engine::enter_block(const Cell* block_in, uint32_t next) {
    Cell b = *block_in;
    if (gap && b.data2 == input.data2) [[unlikely]] cut_gap();  // the input runs as rules
    check_recursion(&b, frames.data() + frames.size());
    Frame& nf = push(F_BLOCK);
    nf.a = rules;
    nf.b = b;
    nf.rule_pos = next;
    nf.flags = case_ ? FL_CASE : 0;
    rules = b;
    set_cell_type(&rules, TYPE_BLOCK);
    rpos = b.data1;
    trace_event(int32_t(words::push.data2));
}

// Finds the next alternative from rpos; true when there is one (rpos
// then follows its bar).
inline bool Engine::next_alternative() {
    uint32_t n = rule_count();
    const Cell* c = node_buffer(rules.data2)->read_cells();
    for (uint32_t i = rpos; i < n; i++) {
        if (keyword_of(c + i) == K_BAR) {
            rpos = i + 1;
            return true;
        }
    }
    return false;
}

// Where the rule at i ends (its arguments and the rules it applies to
// included), found without running it.
inline uint32_t Engine::rule_end(uint32_t i) const {
    uint32_t n = rule_count();
    int need = 1;
    while (need > 0 && i < n) {
        Cell c = rule_at(i);
        Key k = keyword_of(&c);
        i++;
        if (!k || k == K_BAR) {
            if (type_of(&c) == TYPE_INTEGER && i < n) continue;  // a count: its rule follows
            need--;
            continue;
        }
        if (k == K_ANY || k == K_SOME || k == K_OPT || k == K_WHILE || k == K_NOT || k == K_AHEAD ||
            k == K_TO || k == K_THRU || k == K_REMOVE || k == K_INTO) {
            continue;
        }
        if (k == K_KEEP) {
            if (i < n) {
                Cell nx = rule_at(i);
                if (keyword_of(&nx) == K_PICK) i++;
            }
            continue;
        }
        if (k == K_COPY || k == K_SET) {
            i++;
            continue;
        }
        if (k == K_COLLECT) {
            if (i < n) {
                Cell nx = rule_at(i);
                Key m = keyword_of(&nx);
                if (m == K_SET || m == K_INTO || m == K_AFTER) i += 2;
            }
            continue;
        }
        if (k == K_INSERT || k == K_CHANGE) {
            if (i < n) {
                Cell nx = rule_at(i);
                if (keyword_of(&nx) == K_ONLY) i++;
            }
            if (k == K_INSERT) {
                i++;
                need--;
            } else {
                need++;  // the rule, then the value
            }
            continue;
        }
        if (k == K_IF || k == K_QUOTE || k == K_CASE) {
            i++;
            need--;
            continue;
        }
        need--;
    }
    return i > n ? n : i;
}

// The integer a rule value stands for (a word is looked up), or false.
inline bool Engine::count_at(uint32_t i, int32_t* out) const {
    if (i >= rule_count()) return false;
    Cell c = rule_at(i);
    if (type_of(&c) == TYPE_WORD && !is_keyword(&c)) {
        Cell w = c;
        const Cell* v = lookup(&w);
        if (!v) return false;
        c = *v;
    }
    if (type_of(&c) != TYPE_INTEGER) return false;
    *out = int32_t(c.data2);
    return true;
}

// A repetition of a simple value as one loop; answers the result.
inline bool Engine::repeat_simple(const Cell* v, int32_t min, int32_t max) {
    uint32_t start = pos, stop = end();
    int32_t count = 0;
    if (type_of(v) == TYPE_BITSET && in != IN_BLOCK && series::buffer_of(&input)->unit() == 1) {
        // A charset over byte-wide input: the run of its bytes, read in
        // place. The loop writes nothing, so the set's bounds stay in
        // registers.
        uint32_t room = stop > pos ? stop - pos : 0;
        const uint8_t* from = series::buffer_of(&input)->read_head() + (gap ? span(pos, room) : pos);
        const SeriesBuffer* set = node_buffer(v->data2);
        if (max >= 0 && uint32_t(max) < room) room = uint32_t(max);
        const uint8_t* p = from;
        const uint8_t* last = from + room;
        while (p < last && bitset::buffer_has_bit(set, *p)) p++;
        count = int32_t(p - from);
        pos += uint32_t(count);
    } else {
        while (max < 0 || count < max) {
            int32_t n = match_value(v, pos, stop, false);
            if (n < 0) break;
            count++;
            if (n == 0) {
                // An empty match repeats in place: the count is met.
                if (count < min) count = min;
                break;
            }
            pos += uint32_t(n);
        }
    }
    if (count < min) {
        pos = start;
        return false;
    }
    return true;
}

// A rule that ends in a result without frames of its own (a simple value,
// skip, end, none, fail, or any, some, opt, to or thru of a simple value):
// runs it, its result in pending_result and rpos past it, and answers
// true. Any other rule is left to the engine (false, nothing done).
inline bool Engine::lean_rule(uint32_t at) {
    Cell v = rule_at(at);
    Key k = keyword_of(&v);
    switch (k) {
    case K_NONE_: {
        if (!simple_rule(at, &v)) return false;
        int32_t m = match_value(&v, pos, end(), false);
        if (m >= 0) pos += uint32_t(m);
        pending_result = m >= 0;
        rpos = at + 1;
        return true;
    }
    case K_SKIP: case K_END: case K_NONE: case K_FAIL:
        rpos = at;
        keyword_step(k);
        return true;
    case K_ANY: case K_SOME: case K_OPT: case K_TO: case K_THRU: {
        uint32_t sub = at + 1;
        if (sub >= rule_count()) return false;
        if (k == K_TO || k == K_THRU) {
            Cell t = rule_at(sub);
            if (keyword_of(&t) == K_END) {
                pos = end() > pos ? end() : pos;
                pending_result = true;
            } else if (simple_rule(sub, &v)) {
                pending_result = scan_simple(&v, k == K_THRU);
            } else {
                return false;
            }
        } else {
            if (!simple_rule(sub, &v)) return false;
            pending_result = repeat_simple(&v, k == K_SOME ? 1 : 0, k == K_OPT ? 1 : -1);
        }
        rpos = sub + 1;
        return true;
    }
    default:
        return false;
    }
}

// to/thru a simple value as one scan; answers the result.
inline bool Engine::scan_simple(const Cell* v, bool thru) {
    uint32_t stop = end();
    int t = type_of(v);
    bool text = t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_EMAIL;
    if (in != IN_BLOCK && (t == TYPE_CHAR || (text && series::rs_length(v) > 0)) &&
        series::buffer_of(&input)->unit() == 1) {
        // Byte-wide input: candidates by the first character, found by
        // memchr when it has one form, by a two-byte compare for an
        // ASCII letter without regard to case; the rule is then matched
        // at each candidate.
        uint32_t first = t == TYPE_CHAR ? v->data2 : string::char_at(v, v->data1);
        // A text in a binary begins with the first byte of its UTF-8.
        if (in == IN_BINARY && t != TYPE_CHAR && first >= 0x80)
            first = first < 0x800 ? 0xC0 | (first >> 6) : first < 0x10000 ? 0xE0 | (first >> 12) : 0xF0 | (first >> 18);
        bool letter = (first | 0x20) >= 'a' && (first | 0x20) <= 'z';
        bool one_form = case_ || in == IN_BINARY || (first < 0x80 && !letter);
        if (first <= 0xFF && (one_form || letter)) {
            uint8_t lo = uint8_t(one_form ? first : (first | 0x20));
            uint8_t up = uint8_t(one_form ? first : (first & ~0x20u));
            // Indexes stay logical: base_p stands where element 0 would.
            uint32_t moved = gap && pos < stop ? span(pos, stop - pos) - pos : 0;
            for (uint32_t s = pos; s < stop;) {
                const uint8_t* base_p = series::read_element_at(series::buffer_of(&input), moved);
                uint32_t at;
                if (one_form) {
                    const void* hit = std::memchr(base_p + s, lo, stop - s);
                    if (!hit) return false;
                    at = uint32_t(static_cast<const uint8_t*>(hit) - base_p);
                } else {
                    at = s;
                    while (at < stop && base_p[at] != lo && base_p[at] != up) at++;
                    if (at >= stop) return false;
                }
                int32_t n = t == TYPE_CHAR ? 1 : match_text(v, at, stop);
                if (n >= 0) {
                    pos = thru ? at + uint32_t(n) : at;
                    return true;
                }
                s = at + 1;
            }
            return false;
        }
    }
    for (uint32_t s = pos; s <= stop; s++) {
        int32_t n = match_value(v, s, stop, false);
        if (n >= 0) {
            pos = thru ? s + uint32_t(n) : s;
            return true;
        }
    }
    return false;
}

void Engine::end_error(Key keyword) const { raise_word_error(err::script_parse_end, uint32_t(kw.sym[keyword])); }

// Drops the command frames of the current block (a break or reject
// outside any loop ends the block itself).
inline void Engine::unwind_to_block() {
    while (frames.size() > base && top().kind != F_BLOCK) pop();
}

// Ends the innermost loop from `break` (ok) or `reject` (!ok). Answers
// false when there is no loop: the current block then ends so.
inline bool Engine::leave_loop() {
    size_t i = frames.size();
    while (i > base && frames[i - 1].kind != F_REPEAT) i--;
    if (i == base) return false;
    // Back to the rule context of the loop: the block frame just above it
    // knows where its block was entered from; into levels crossed give
    // their outer input back.
    for (size_t k = frames.size(); k > i; k--) {
        const Frame& f = frames[k - 1];
        if (f.kind == F_INTO) {
            close_gap();
            input = f.a;
            limit = f.iter;
            in = kind_of_input(type_of(&input));
            pos = clamp_index(f.start);
        }
    }
    if (i < frames.size() && frames[i].kind == F_BLOCK) {
        rules = frames[i].a;
        rpos = frames[i].rule_pos;
        case_ = frames[i].flags & FL_CASE;
    } else {
        rpos = rule_end(frames[i - 1].rule_pos);
    }
    frames.resize(i);
    return true;
}

// Whether a repetition goes on after an iteration that matched, `count`
// iterations done and the input's tail at `t`. any and some end after an
// iteration that made no progress; counted ranges are bounded anyway, and
// while repeats in place. At the tail a repetition stops once it has its
// minimum. Progress is less input ahead than before the iteration, with or
// without a move: a remove or a shorter change where the position stands
// is progress. So is a move forward over more than the rule's own edits
// added: what code in a paren appends to the input does not undo it (a work
// list that grows as it is walked). An insert that moves as far as it grew
// the input is none (the input would grow without end), nor is a move back.
inline bool Engine::goes_on(const Frame& f, int32_t count, uint32_t t) const {
    bool less_ahead = int64_t(t) - pos < f.ahead;
    bool moved_on = pos > f.iter && int64_t(pos - f.iter) > grown - f.grown;
    bool progress = less_ahead || moved_on || f.max >= 0 || (f.flags & FL_WHILE);
    return (f.max < 0 || count < f.max) && progress && (pos < (limit < t ? limit : t) || count < f.min);
}

// Before another round of a repetition: a loop whose rule matches without
// moving may turn for ever, so a halt asked for is served here. Answers
// whether it was (an exit is pending, which ends the parse).
inline bool Engine::halted_between_rounds() {
    if (interp::poll_word.load(std::memory_order_relaxed) == 0) [[likely]]
        return false;
    // A halt ends the parse, which closes the gap on its way out.
    interp::serve_poll(stack::top);
    return thrown;
}

// A block that matched, repeated by the frame below it: when the
// repetition goes on and its rule is still a block (or a word for one),
// the block starts over in its own frame, as ending it and entering it
// again would have it, and the answer is true. Any other case is left to
// the general steps (false, nothing done); so are traced parses, whose
// callback sees every step.
inline bool Engine::restart_block() {
    Frame* f = &frames.back();
    Frame& rep = f[-1];
    if (rep.kind != F_REPEAT) return false;
    uint32_t t = tail();
    if (!goes_on(rep, rep.count + 1, t)) return false;
    if (halted_between_rounds()) return true;
    uint32_t at = rep.rule_pos;
    if (at >= blk::size(f->a.data2)) return false;
    Cell b = node_buffer(f->a.data2)->read_cells()[at];
    if (type_of(&b) == TYPE_WORD) {
        if (keyword_of(&b)) return false;
        const Cell* v = lookup(&b);
        if (!v || type_of(v) != TYPE_BLOCK) return false;
        b = *v;
    } else if (type_of(&b) != TYPE_BLOCK) {
        return false;
    }
    rep.count++;
    rep.iter = pos;
    rep.ahead = int64_t(t) - pos;
    rep.grown = grown;
    if (unclamped) {
        unclamped = false;
        clamp();
    }
    check_recursion(&b, f);
    if (gap && b.data2 == input.data2) [[unlikely]] cut_gap();
    case_ = f->flags & FL_CASE;
    f->start = f->iter = pos;
    f->input_node = input.data2;
    f->b = b;
    rules = b;
    set_cell_type(&rules, TYPE_BLOCK);
    rpos = b.data1;
    return true;
}

// A rule that stands for itself (neither a keyword nor a count): a block
// is entered as a sub-rule, any other value matched at the position.
inline Engine::Step Engine::value_rule(const Cell* val, bool* r) {
    if (type_of(val) == TYPE_BLOCK) {
        enter_block(val, rpos + 1);
        return FETCH;
    }
    int32_t m = match_value(val, pos, end(), false);
    if (m >= 0) pos += uint32_t(m);
    *r = m >= 0;
    rpos++;
    return RESULT;
}

// Runs the rules; answers the match. Each turn of the loop takes one
// step: fetch the next rule, hand a result to the frame on top, or end a
// block. A pending exit or a callback that stopped the parse ends it.
bool Engine::run(const Cell* rule_block) {
    Frame& top_frame = push(F_BLOCK);
    top_frame.b = *rule_block;
    rules = *rule_block;
    rpos = rules.data1;
    Step step = FETCH;
    bool r = true;
    for (;;) {
        if (thrown) return false;
        if (stopped) return match;
        switch (step) {
        case FETCH:
            step = fetch(&r);
            break;
        case RESULT:
            step = result(r, &r);
            break;
        case BLOCK_END:
            step = block_end(&r);
            if (step == DONE) return r;
            break;
        case DONE:
            return r;
        }
    }
}

// ---- fetching a rule

// The rule at rpos: a keyword goes to its handler, a word to the value
// it holds, any other value to the work of its type.
inline Engine::Step Engine::fetch(bool* r) {
    if (unclamped) {
        unclamped = false;
        clamp();
    }
    uint32_t n = rule_count();
    if (rpos >= n) {
        *r = true;
        return BLOCK_END;
    }
    trace_event(int32_t(words::fetch.data2));
    if (thrown || stopped) return RESULT;
    Step step = RESULT;
    // A word is told apart in place; any other rule is copied out first
    // (its cell moves when something allocates).
    const Cell* cell = node_buffer(rules.data2)->read_cells() + rpos;
    if (type_of(cell) == TYPE_WORD) {
        Key k = keyword_of(cell);
        if (!k) {
            Cell val = rule_word_rule(rpos);
            if (type_of(&val) == TYPE_INTEGER) {
                step = counted(int32_t(val.data2));
                *r = pending_result;
            } else {
                step = value_rule(&val, r);
            }
        } else if (k == K_BAR) {
            // The alternative matched: the block ends here.
            if (rpos + 1 >= n) end_error(k);
            rpos = n;
            *r = true;
            return BLOCK_END;
        } else if (k == K_SKIP) {
            rpos++;
            *r = pos < end();
            if (*r) pos++;
        } else {
            step = keyword(k, r);
        }
    } else {
        Cell v = *cell;
        step = value_cell_rule(&v, r);
        if (thrown) return step;
    }
    // A match in a block goes on to the next rule at once when no
    // callback is told of it.
    if (step == RESULT && *r && !tracing && top().kind == F_BLOCK) step = FETCH;
    return step;
}

// A rule that is no word: a set-word marks the position, a get-word
// moves to one, a paren runs, an integer counts, a path stands for the
// rule it refers to, and any other value is matched (or, a block,
// entered).
inline Engine::Step Engine::value_cell_rule(const Cell* v, bool* r) {
    switch (type_of(v)) {
    case TYPE_SET_WORD: {
        Cell here = input;
        here.data1 = pos;
        set_word(v, &here, rpos);
        rpos++;
        *r = true;
        return RESULT;
    }
    case TYPE_GET_WORD: {
        Cell val = word_value(v, false);
        if (!is_series_type(type_of(&val)) || val.data2 != input.data2) {
            raise_error(err::script_parse_invalid_ref, &val);
        }
        pos = clamp_index(val.data1);
        rpos++;
        *r = true;
        return RESULT;
    }
    case TYPE_PAREN:
        rpos++;
        *r = true;
        eval_paren(v, nullptr);  // a pending exit ends the loop
        return RESULT;
    case TYPE_INTEGER: {
        Step step = counted(int32_t(v->data2));
        *r = pending_result;
        return step;
    }
    case TYPE_PATH: {
        close_gap();  // the path may run code
        Cell p = *v;
        Cell* saved = stack::top;
        Cell* holder = stack::push(&p);
        uint32_t after = rpos + 1;
        interp::walk_path(holder, rules.data2, after, after, true, interp::PATH_GET, nullptr, false);
        if (thrown) return RESULT;
        unclamped = true;
        Cell val = *(stack::top - 1);
        stack::top = saved;
        return value_rule(&val, r);
    }
    default:
        return value_rule(v, r);
    }
}

// ---- results

// A result (r) goes to the frame on top: the frame's work makes the
// next step and the result it hands on (*out).
inline Engine::Step Engine::result(bool r, bool* out) {
    match = r;
    trace_event(int32_t(words::match.data2));
    if (thrown || stopped) return RESULT;
    *out = r;
    switch (top().kind) {
    case F_BLOCK: return block_result(r);
    case F_REPEAT: return repeat_result(r, out);
    case F_TO: return to_result(r);
    case F_COPY: return copy_result(r);
    case F_NOT: return not_result(out);
    case F_REMOVE:
        if (r) remove_range(top().start, pos);
        pop();
        return RESULT;
    case F_CHANGE: return change_result(r);
    case F_KEEP:
        if (r) keep_part(top().start, pos, top().flags & FL_PICK);
        pop();
        return RESULT;
    case F_COLLECT: return collect_result(r);
    case F_INTO: return into_result(r, out);
    }
    return RESULT;
}

// A rule of a block matched (on to the next) or failed (back to the
// block's start, on to the next alternative if there is one).
inline Engine::Step Engine::block_result(bool r) {
    if (r) return FETCH;
    pos = clamp_index(top().start);
    return next_alternative() ? FETCH : BLOCK_END;
}

// One iteration ended: another, or the repetition's own result.
inline Engine::Step Engine::repeat_result(bool r, bool* out) {
    if (r) {
        top().count++;
        trace_event(int32_t(words::iterate.data2));
        if (thrown || stopped) return RESULT;
        Frame& f = top();  // the callback may have moved the stack
        uint32_t t = tail();
        if (goes_on(f, f.count, t)) {
            if (halted_between_rounds()) return RESULT;
            f.iter = pos;
            f.ahead = int64_t(t) - pos;
            f.grown = grown;
            rpos = f.rule_pos;
            return FETCH;
        }
    } else {
        pos = clamp_index(top().iter);
    }
    Frame& f = top();
    *out = f.count >= f.min;
    if (!*out) pos = clamp_index(f.start);
    pop();
    return RESULT;
}

// to/thru a rule that needs frames: tried at each position in turn.
inline Engine::Step Engine::to_result(bool r) {
    Frame& f = top();
    if (r) {
        if (!(f.flags & FL_THRU)) pos = clamp_index(f.iter);
        pop();
        return RESULT;
    }
    f.iter++;
    // Scanning ends at the tail, and never goes past where the tail was
    // when it began (a rule that inserts would otherwise keep the tail
    // ahead of it).
    if (f.iter > end() || f.iter > uint32_t(f.max)) {
        pos = clamp_index(f.start);
        pop();
        return RESULT;
    }
    pos = f.iter;
    rpos = f.rule_pos;
    return FETCH;
}

inline Engine::Step Engine::copy_result(bool r) {
    Frame& f = top();
    if (r) {
        Cell w = f.a;
        capture(&w, f.start, f.flags & FL_SET, f.rule_pos);
    }
    pop();
    return RESULT;
}

// not turns the result over; both it and ahead give the position back.
inline Engine::Step Engine::not_result(bool* out) {
    Frame& f = top();
    if (!(f.flags & FL_AHEAD)) *out = !*out;
    pos = clamp_index(f.start);
    pop();
    return RESULT;
}

// Out of an into level: the outer input comes back, past the element
// when its rule matched all of it.
inline Engine::Step Engine::into_result(bool r, bool* out) {
    Frame& f = top();
    bool whole = r && pos >= end();
    close_gap();
    input = f.a;
    limit = f.iter;
    in = kind_of_input(type_of(&input));
    uint32_t at = clamp_index(f.start);
    pos = whole ? clamp_index(at + 1) : at;
    *out = whole;
    pop();
    return RESULT;
}

// A block ended, matched (*r) or not: the parse's end at the outermost
// one (DONE, its answer in *r), else the result of the block in the one
// around it.
inline Engine::Step Engine::block_end(bool* r) {
    unwind_to_block();  // the block may have been cut under its commands
    Frame& f = top();
    if (!*r) pos = clamp_index(f.start);
    if (frames.size() - 1 == base) {
        trace_event(sym::end);
        *r = *r && pos >= end();
        return DONE;
    }
    if (*r && !tracing && restart_block()) return FETCH;
    rules = f.a;
    rpos = f.rule_pos;
    case_ = f.flags & FL_CASE;
    pop();
    trace_event(int32_t(words::pop.data2));
    return RESULT;
}

// A count N, its range N M and the rule they apply to.
inline Engine::Step Engine::counted(int32_t n) {
    Cell self = rule_at(rpos);
    if (n < 0) {
        Cell c = integer_cell(n);
        raise_error(err::script_out_of_range, &c);
    }
    int32_t m = n;
    uint32_t subject = rpos + 1;
    int32_t second;
    if (count_at(subject, &second)) {
        m = second;
        subject++;
        if (m < n) {
            Cell c = rule_at(rpos + 1);
            raise_error(err::script_parse_rule, &c);
        }
    }
    if (!has_rule(subject)) raise_error(err::script_parse_rule, &self);
    Cell sub = rule_at(subject);
    if (keyword_of(&sub) == K_BAR) raise_error(err::script_parse_rule, &self);
    if (m == 0) {
        rpos = rule_end(subject);
        return result_true();
    }
    return repeat(n, m, subject, false);
}

// Starts a repetition of the rule at `subject`.
inline Engine::Step Engine::repeat(int32_t min, int32_t max, uint32_t subject, bool is_while) {
    Cell simple;
    if (!is_while && simple_rule(subject, &simple)) {
        pending_result = repeat_simple(&simple, min, max);
        rpos = subject + 1;
        return RESULT;
    }
    Frame& f = push(F_REPEAT);
    f.ahead = int64_t(tail()) - pos;
    f.grown = grown;
    f.min = min;
    f.max = max;
    f.rule_pos = subject;
    if (is_while) f.flags |= FL_WHILE;
    rpos = subject;
    return FETCH;
}

// ---- keywords (see Engine::keyword_handlers)

// A keyword at rpos; answers the next step (the result in *r when it is
// RESULT).
inline Engine::Step Engine::keyword(Key k, bool* r) {
    Step s = keyword_step(k);
    *r = pending_result;
    return s;
}

inline Engine::Step Engine::keyword_step(Key k) {
    pending_result = true;
    return keyword_handlers[k](*this, k, rpos + 1);
}

inline Engine::Step Engine::skip_(Key, uint32_t next) {
    rpos = next;
    pending_result = pos < end();
    if (pending_result) pos++;
    return RESULT;
}

inline Engine::Step Engine::end_(Key, uint32_t next) {
    rpos = next;
    pending_result = pos >= end();
    return RESULT;
}

inline Engine::Step Engine::none_(Key, uint32_t next) {
    rpos = next;
    return RESULT;
}

inline Engine::Step Engine::fail_(Key, uint32_t next) {
    rpos = next;
    pending_result = false;
    return RESULT;
}

// break (the loop matches) and reject (it fails) leave the innermost
// loop, or end the current block so where there is none.
inline Engine::Step Engine::break_(Key k, uint32_t) {
    bool ok = k == K_BREAK;
    pending_result = ok;
    if (!leave_loop()) {
        unwind_to_block();
        rpos = rule_count();
        return ok ? FETCH : RESULT;
    }
    if (!ok) pos = clamp_index(top().start);
    pop();
    return RESULT;
}

// any, some, opt and while: repetitions of the rule that follows.
inline Engine::Step Engine::repeat_(Key k, uint32_t next) {
    need_rule(k, next);
    if (k == K_WHILE) return repeat(0, -1, next, true);
    return repeat(k == K_SOME ? 1 : 0, k == K_OPT ? 1 : -1, next, false);
}

inline Engine::Step Engine::to_(Key k, uint32_t next) {
    need_rule(k, next);
    Cell t = rule_at(next);
    bool thru = k == K_THRU;
    if (keyword_of(&t) == K_END) {
        pos = end() > pos ? end() : pos;
        rpos = next + 1;
        return RESULT;
    }
    Cell simple;
    if (simple_rule(next, &simple)) {
        pending_result = scan_simple(&simple, thru);
        rpos = next + 1;
        return RESULT;
    }
    Frame& f = push(F_TO);
    f.max = int32_t(end());
    if (thru) f.flags |= FL_THRU;
    f.rule_pos = next;
    rpos = next;
    return FETCH;
}

// copy word rule, set word rule.
inline Engine::Step Engine::copy_(Key k, uint32_t next) {
    if (next >= rule_count()) end_error(k);
    Cell w = rule_at(next);
    if (!is_any_word(type_of(&w)) || type_of(&w) == TYPE_REFINEMENT || type_of(&w) == TYPE_ISSUE) end_error(k);
    need_rule(k, next + 1);
    set_cell_type(&w, TYPE_WORD);
    if (!tracing) {
        // A rule that ends at once needs no frame: it runs here and the
        // capture follows.
        need_room();
        uint32_t start = pos;
        if (lean_rule(next + 1)) {
            if (pending_result) capture(&w, start, k == K_SET, next);
            return RESULT;
        }
    }
    Frame& f = push(F_COPY);
    f.a = w;
    f.rule_pos = next;
    if (k == K_SET) f.flags |= FL_SET;
    rpos = next + 1;
    return FETCH;
}

// not and ahead.
inline Engine::Step Engine::not_(Key k, uint32_t next) {
    need_rule(k, next);
    Frame& f = push(F_NOT);
    if (k == K_AHEAD) f.flags |= FL_AHEAD;
    rpos = next;
    return FETCH;
}

// quote value: the value matched as it stands.
inline Engine::Step Engine::quote_(Key k, uint32_t next) {
    if (next >= rule_count()) end_error(k);
    Cell v = rule_at(next);
    int32_t m = match_value(&v, pos, end(), true);
    if (m >= 0) pos += uint32_t(m);
    pending_result = m >= 0;
    rpos = next + 1;
    return RESULT;
}

// into rule: the series at the position becomes the input of the rule
// block that follows, in a level of its own.
inline Engine::Step Engine::into_(Key k, uint32_t next) {
    if (next >= rule_count()) end_error(k);
    if (in != IN_BLOCK) raise_error(err::script_parse_block, &input);
    Cell sub = rule_at(next);
    if (type_of(&sub) == TYPE_WORD) sub = word_value(&sub, false);
    if (type_of(&sub) != TYPE_BLOCK) end_error(k);
    Cell elem = pos < end() ? *blk::at(input.data2, phys(pos)) : NONE_CELL;
    int et = type_of(&elem);
    if (pos >= end() || !is_input_type(et)) {
        rpos = next + 1;
        pending_result = false;
        return RESULT;
    }
    close_gap();
    Frame& f = push(F_INTO);
    f.a = input;
    f.iter = limit;
    input = elem;
    clear_new_line_flag(&input);
    in = kind_of_input(et);
    limit = UINT32_MAX;
    pos = clamp_index(elem.data1);
    enter_block(&sub, next + 1);
    return FETCH;
}

// A handler of the keyword table: calls the engine's member of that name.
template <Engine::Step (Engine::*member)(Key, uint32_t)>
Engine::Step handle(Engine& e, Key k, uint32_t next) {
    return (e.*member)(k, next);
}

// In keyword-code order (see Key).
const Engine::Handler Engine::keyword_handlers[K_COUNT] = {
    handle<&Engine::misplaced_>,   // K_NONE_: never dispatched
    handle<&Engine::misplaced_>,   // |
    handle<&Engine::skip_>,        // skip
    handle<&Engine::repeat_>,      // any
    handle<&Engine::repeat_>,      // some
    handle<&Engine::copy_>,        // copy
    handle<&Engine::to_>,          // to
    handle<&Engine::to_>,          // thru
    handle<&Engine::end_>,         // end
    handle<&Engine::remove_>,      // remove
    handle<&Engine::break_>,       // break
    handle<&Engine::repeat_>,      // opt
    handle<&Engine::keep_>,        // keep
    handle<&Engine::misplaced_>,   // pick
    handle<&Engine::fail_>,        // fail
    handle<&Engine::not_>,         // ahead
    handle<&Engine::repeat_>,      // while
    handle<&Engine::into_>,        // into
    handle<&Engine::insert_>,      // insert
    handle<&Engine::misplaced_>,   // only
    handle<&Engine::change_>,      // change
    handle<&Engine::if_>,          // if
    handle<&Engine::not_>,         // not
    handle<&Engine::quote_>,       // quote
    handle<&Engine::collect_>,     // collect
    handle<&Engine::misplaced_>,   // after
    handle<&Engine::copy_>,        // set
    handle<&Engine::case_word_>,   // case
    handle<&Engine::break_>,       // reject
    handle<&Engine::none_>,        // none
};

}  // namespace vyx::parse::detail
