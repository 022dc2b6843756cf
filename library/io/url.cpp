// The compiled body of url-parser/parse-url (url.vyx): the URL grammar
// matched by hand over the text, the captures and the parts object made as
// the Vyx body makes them. Text that is no URL, a scheme that reads as no
// word and escapes that are no UTF-8 go to the Vyx body, which answers none
// or its error value (having set the captures as its parse left them).
#include <cstdint>
#include <string>
#include <vector>

#include "library/io/paths.h"

#include "datatypes/actions.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/url.h"
#include "datatypes/word.h"
#include "evaluator/compiled.h"
#include "evaluator/scan.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::url_parser {

namespace {

// Passed as the last argument of compiled::call_action when the body molds a url!; all four
// entries are -1.
constexpr int NOTHING[4] = {-1, -1, -1, -1};

// A half-open span [from, to) of code-point positions in the matched text. `set` tells a captured
// part from an absent one, since a captured part may be empty: "s:x?" sets query with from == to.
struct Range {
    uint32_t from = 0, to = 0;
    bool set = false;
};

// The parts of a URL the grammar captures, by their places in the text.
struct Captures {
    // Kept in the order scheme, user-info, host, port, path, query, fragment; the body's `ranges`
    // and `capture_names` arrays and the indices 0 to 6 of `values` follow it.
    Range scheme, user_info, host, port, path, query, fragment;
};

// These tests accept only ASCII. Any code point above 127 ends every run and so fails the match,
// which is why push_text can store each captured character as one byte.
bool is_alpha(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool is_alnum(uint32_t c) { return is_alpha(c) || is_digit(c); }
bool is_hex(uint32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(uint32_t c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(uint32_t c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}
bool is_pchar(uint32_t c) { return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@'; }

// Holds a reference to the caller's code-point vector, which must outlive it; `n` is that vector's
// size and bounds every read.
struct Matcher {
    const std::vector<uint32_t>& t;
    uint32_t n;

    bool at(uint32_t p, uint32_t c) const { return p < n && t[p] == c; }
    // "%" and two hex digits.
    bool escape(uint32_t p) const { return p + 2 < n && t[p] == '%' && is_hex(t[p + 1]) && is_hex(t[p + 2]); }
    // Any run of characters of the set and escapes: where it ends.
    template <typename Set>
    uint32_t run(uint32_t p, Set set) const {
        // Takes characters of the set one at a time and escapes three at a time. A "%" not
        // followed by two hex digits ends the run: over "ab%2Fc/" from 0 the run ends at 6.
        for (;;) {
            if (p < n && set(t[p]))
                p++;
            else if (escape(p))
                p += 3;
            else
                return p;
        }
    }
    // Any number of "/" each followed by a possibly empty run of pchars, so "/a//b" is consumed
    // whole; the result is the position after the last segment.
    uint32_t segments(uint32_t p) const {
        while (at(p, '/')) p = run(p + 1, is_pchar);
        return p;
    }
    // "%5B" or "%5D" (letters of either case) at p.
    bool escaped_bracket(uint32_t p, uint32_t letter) const {
        // OR-ing 0x20 folds an ASCII capital to lower case, so `letter` is passed in lower case
        // ('b' or 'd').
        return p + 2 < n && t[p] == '%' && t[p + 1] == '5' && (t[p + 2] | 0x20) == letter;
    }

    // Fills `c` as it goes and succeeds only when the whole text is consumed.
    bool match(Captures& c) const {
        uint32_t p = 0;
        if (!(p < n && is_alpha(t[p]))) return false;
        p++;
        while (p < n && (is_alnum(t[p]) || t[p] == '+' || t[p] == '-' || t[p] == '.')) p++;
        if (!at(p, ':')) return false;
        c.scheme = {0, p, true};
        p++;
        if (at(p, '/') && at(p + 1, '/')) {
            p += 2;
            // Read as user-info only when an "@" follows. Otherwise p stays put and the same text
            // is read again as the host.
            uint32_t q = run(p, [](uint32_t ch) { return is_unreserved(ch) || is_sub_delim(ch) || ch == ':'; });
            if (at(q, '@')) {
                c.user_info = {p, q, true};
                p = q + 1;
            }
            uint32_t open = at(p, '[') ? p + 1 : escaped_bracket(p, 'b') ? p + 3 : 0;
            uint32_t end = 0;
            // Looks for the first "]" or "%5D" after the opening bracket. The host then spans both
            // brackets, as in "[::1]".
            for (uint32_t k = open; open && k < n; k++) {
                if (t[k] == ']') end = k + 1;
                else if (escaped_bracket(k, 'd')) end = k + 3;
                if (end) break;
            }
            // With no closing bracket, or none opened, the host is a plain run. It excludes ":" so
            // that a port's colon ends it.
            if (!end) end = run(p, [](uint32_t ch) { return is_unreserved(ch) || is_sub_delim(ch); });
            c.host = {p, end, true};
            p = end;
            // A ":" with no digit after it is left unconsumed, and the match then fails. At most
            // five digits are taken: in "h:123456" the port is "12345", the "6" is left over, and
            // the match fails, so the port always fits the int32_t of the number built further
            // down.
            if (at(p, ':') && p + 1 < n && is_digit(t[p + 1])) {
                uint32_t k = p + 1;
                while (k < n && k < p + 6 && is_digit(t[k])) k++;
                c.port = {p + 1, k, true};
                p = k;
            }
            c.path = {p, segments(p), true};
            p = c.path.to;
        } else if (at(p, '/')) {
            uint32_t q = run(p + 1, is_pchar);
            c.path = {p, q > p + 1 ? segments(q) : p + 1, true};
            p = c.path.to;
        } else {
            uint32_t q = run(p, is_pchar);
            if (q > p) {
                c.path = {p, segments(q), true};
                p = c.path.to;
            }
        }
        // Query and fragment are each optional and may contain "/" and "?". Calling the query
        // first means a "#" ends the query and starts the fragment.
        auto tail_part = [&](uint32_t mark, Range& r) {
            if (!at(p, mark)) return;
            uint32_t q = run(p + 1, [](uint32_t ch) { return is_pchar(ch) || ch == '/' || ch == '?'; });
            r = {p + 1, q, true};
            p = q;
        };
        tail_part('?', c.query);
        tail_part('#', c.fragment);
        return p == n;
    }
};

// Returns null when the name is not in the context. Callers take null as the signal to leave the
// call to the Vyx body.
Cell* field_of(Node ctx, int32_t name) {
    int32_t index = context::find_word(ctx, name, true);
    return index >= 0 ? context::value_at(ctx, uint32_t(index)) : nullptr;
}

// A new string of `count` code points (all below 128: the grammar takes no
// other), of the given type, pushed.
Cell* push_text(const uint32_t* chars, uint32_t count, int type) {
    Cell* s = stack::push_slot();
    s->header = TYPE_UNSET;
    // A capacity of at least 1 even for an empty capture; setting the tail to offset + count is
    // what leaves such a string empty.
    string::make_at(s, count ? count : 1, 1);
    SeriesBuffer* b = node_buffer(s->data2);
    for (uint32_t i = 0; i < count; i++) b->head()[i] = uint8_t(chars[i]);
    b->tail = b->offset + count;
    set_cell_type(s, type);
    return s;
}

}  // namespace

// Returning false hands the call to the Vyx body. Returning true means the result slot was written
// here.
VYX_COMPILED_BODY(parse_url_body, "url-parser/parse-url", "library/io/url.vyx", "url [url! string!] /throw-error") {
    static const Cell mold_word = word::load("mold");
    static const int32_t scheme_name = symbol::make("=scheme");
    // The captures are written into the context that holds =scheme; without that context, or any
    // of the seven words, the Vyx body runs.
    Node home = compiled::home_of(fn, scheme_name);
    static const int32_t capture_names[7] = {scheme_name,           symbol::make("=user-info"),
                                             symbol::make("=host"), symbol::make("=port"),
                                             symbol::make("=path"), symbol::make("=query"),
                                             symbol::make("=fragment")};
    static const int32_t system_name = symbol::make("system"), standard_name = symbol::make("standard"),
                         parts_name = symbol::make("url-parts");
    if (!home) return false;
    for (int32_t name : capture_names)
        if (!field_of(home, name)) return false;
    // The stack height to restore before each early false return.
    Cell* base = stack::top;
    Cell url = stack::arguments[0];
    Cell text = url;
    // A url! is molded to get its text; a string! is read as it stands.
    if (type_of(&url) == TYPE_URL) {
        Cell* molded = compiled::call_action(mold_word, A_MOLD, &url, 1, NOTHING);
        if (!molded) return true;
        text = *molded;
    }
    std::vector<uint32_t> chars;
    {
        SeriesBuffer* b = node_buffer(text.data2);
        uint32_t unit = b->unit(), length = b->length();
        const uint8_t* p = series::read_element_at(b, 0);
        // Reads from the argument's index to its tail, turning each element of width `unit` into
        // one code point.
        for (uint32_t k = text.data1; k < length; k++) chars.push_back(string::get_char(p + size_t(k) * unit, unit));
    }
    Captures c;
    Matcher m{chars, uint32_t(chars.size())};
    if (!m.match(c)) {
        stack::top = base;
        return false;
    }
    // The scheme must read as a word ("FFh" reads as a number).
    std::string scheme(chars.begin(), chars.begin() + c.scheme.to);
    // `consumed` must cover the whole scheme, so a scheme that scans as a word followed by more
    // text is refused too.
    uint32_t consumed = 0;
    if (lexer::scan_single_token_type(scheme, &consumed) != TYPE_WORD || consumed != scheme.size()) {
        stack::top = base;
        return false;
    }
    // The captures, copied from the text, then decoded when it has escapes.
    Range* ranges[7] = {&c.scheme, &c.user_info, &c.host, &c.port, &c.path, &c.query, &c.fragment};
    // Seven consecutive stack cells from here, one per capture in Captures' order, with none for
    // each part not captured.
    Cell* values = stack::top;
    for (Range* r : ranges) {
        if (!r->set) {
            *stack::push_slot() = NONE_CELL;
            continue;
        }
        push_text(chars.data() + r->from, r->to - r->from, TYPE_STRING);
    }
    // Replaces the scheme's pushed string with a word of the same spelling.
    word::make_at(symbol::make(scheme), values);
    bool escaped = false;
    // No grammar set admits "%", so any "%" in the text belongs to an escape.
    for (uint32_t ch : chars) escaped = escaped || ch == '%';
    if (escaped) {
        // Only user-info, host, path, query and fragment are decoded; the scheme is now a word and
        // the port holds only digits.
        for (int k : {1, 2, 4, 5, 6}) {
            if (type_of(values + k) == TYPE_NONE) continue;
            Cell* out = string::push(16);
            if (!url::decode(values + k, out, false)) {
                stack::top = base;
                return false;
            }
            values[k] = *out;
            stack::top = out;
        }
    }
    // The captures are set before the prototype lookup below, which can still send the call to the
    // Vyx body.
    for (int k = 0; k < 7; k++) *field_of(home, capture_names[k]) = values[k];
    // The parts object, a copy of system/standard/url-parts.
    Cell* system = field_of(context::global, system_name);
    // Each step of system/standard/url-parts must be an object; if any is missing, the call goes
    // to the Vyx body.
    Cell* standard = system && type_of(system) == TYPE_OBJECT ? field_of(system->data1, standard_name) : nullptr;
    Cell* proto = standard && type_of(standard) == TYPE_OBJECT ? field_of(standard->data1, parts_name) : nullptr;
    if (!proto || type_of(proto) != TYPE_OBJECT) return false;
    Cell prototype = *proto;  // before anything allocates: the context may move
    Cell* spec = stack::push_slot();
    // An empty spec, so `parts` is a plain copy of the prototype.
    blk::make_at(spec, 1);
    Cell* parts = stack::push_slot();
    parts->header = TYPE_UNSET;
    object::make(&prototype, spec, parts);
    Cell* dir = stack::push_slot();
    Cell* target = stack::push_slot();
    *dir = *target = NONE_CELL;
    // Only a non-empty path is split. "/a/b.txt" gives dir %/a/ and target %b.txt, "/a/" gives %/
    // and %a/, "x" gives %./ and %x, and "/" gives %/ with target none.
    if (type_of(values + 4) != TYPE_NONE && series::rs_length(values + 4) > 0) {
        paths::Split split = paths::split_path(string::to_utf8(values + 4));
        Cell* d = string::load_push(reinterpret_cast<const uint8_t*>(split.dir.data()), uint32_t(split.dir.size()),
                                    string::SYSTEM_TEXT);
        set_cell_type(d, TYPE_FILE);
        *dir = *d;
        if (!split.whole) {
            Cell* t = string::load_push(reinterpret_cast<const uint8_t*>(split.name.data()),
                                        uint32_t(split.name.size()), string::SYSTEM_TEXT);
            set_cell_type(t, TYPE_FILE);
            *target = *t;
        }
    }
    Cell port = NONE_CELL;
    if (c.port.set) {
        int32_t number = 0;
        // "8080" is built as ((8·10+0)·10+8)·10+0 = 8080.
        for (uint32_t k = c.port.from; k < c.port.to; k++) number = number * 10 + int32_t(chars[k] - '0');
        port = Cell{TYPE_INTEGER, 0, uint32_t(number), 0};
    }
    static const int32_t names[9] = {symbol::make("scheme"), symbol::make("user-info"), symbol::make("host"),
                                     symbol::make("path"),   symbol::make("target"),    symbol::make("query"),
                                     symbol::make("fragment"), symbol::make("ref"),     symbol::make("port")};
    // ref takes the argument as given (url! or string!), not the molded text.
    const std::pair<int32_t, Cell> fields[] = {
        {names[0], values[0]}, {names[1], values[1]}, {names[2], values[2]}, {names[3], *dir}, {names[4], *target},
        {names[5], values[5]}, {names[6], values[6]}, {names[7], url},       {names[8], port},
    };
    for (const auto& [name, value] : fields) {
        int32_t index = object::find_field(parts, name);
        // Any of these fields missing from the prototype sends the call to the Vyx body.
        if (index < 0) return false;
        *object::value_at(parts, uint32_t(index)) = value;
    }
    stack::store_result_only(parts);
    return true;
}

}  // namespace vyx::url_parser
