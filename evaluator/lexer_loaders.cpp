// The lexer's loaders: one per value token kind. Each validates its token,
// appends the value when asked, and raises an invalid error of its datatype
// through lexer_raise_error on any violation.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/float.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/percent.h"
#include "datatypes/point2d.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "evaluator/lexer_internal.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace vyx::lexer {

namespace {

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
// Returns the digit's value from 0 to 15 in either letter case, or -1 for any other byte; callers
// test for a negative result.
inline int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// Only space and tab count here; point parsing uses it to find where one number ends and the next
// comma begins.
inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

// ---------------------------------------------------------------- text

// Decoded characters of the token being loaded. Only used inside one loader
// call, which never scans again, so one buffer serves every scan.
std::u32string decoded;

// Decodes UTF-8 (with caret escapes when asked) into `decoded`; on failure
// returns the position of the offending character. `unit` is raised by
// ^(...) escapes of more than 2 or 4 hexadecimal digits.
const uint8_t* decode_text(const uint8_t* p, const uint8_t* end, bool escapes, uint32_t& unit) {
    // The shared buffer is cleared on entry, so characters left by an earlier loader call never
    // reach this token.
    decoded.clear();
    while (p < end) {
        uint8_t b = *p;
        // ASCII bytes are taken as they are; a caret only starts an escape when escapes is set, so
        // in tags, emails and unquoted files ^ stays a literal character.
        if (b < 0x80 && !(escapes && b == '^')) {
            decoded += char32_t(b);
            p++;
            continue;
        }
        uint32_t cp;
        const uint8_t* next;
        if (b == '^') {
            int digits = 0;
            // digits counts the hexadecimal digits of a ^(...) escape and stays 0 for named or
            // one-character escapes. Example: ^(20AC) has 4 digits and raises unit to at least 2;
            // ^(1F600) has 5 and raises it to 4.
            next = decode_char_escape(p + 1, end, cp, digits);
            if (digits > 4) unit = 4;
            else if (digits > 2 && unit < 2) unit = 2;
        } else {
            next = decode_utf8(p, end, cp);
        }
        // On a bad escape or bad UTF-8 the position of that character's first byte (the caret or
        // lead byte) is returned, and decoded then holds only the characters before it.
        if (!next) return p;
        decoded += char32_t(cp);
        p = next;
    }
    // nullptr means success; callers treat any non-null result as failure.
    return nullptr;
}

// A series of `type` holding `decoded` in characters of `unit` bytes (raised
// when a character needs more).
Cell text_value(int type, uint32_t unit) {
    // The unit only grows: a character above 0xFF needs 2 bytes and one above 0xFFFF needs 4.
    // Example: decoded "a€" with unit 1 ends with unit 2 because U+20AC exceeds 0xFF, giving 2
    // characters in 4 bytes.
    for (char32_t c : decoded) {
        if (c > 0xFFFF) unit = 4;
        else if (c > 0xFF && unit < 2) unit = 2;
    }
    uint32_t n = uint32_t(decoded.size());
    Cell v{};
    string::make_at(&v, n, unit);
    SeriesBuffer* b = node_buffer(v.data2);
    uint8_t* at = b->data();
    switch (unit) {
    // Each narrowing cast keeps the whole value because the loop above chose a unit wide enough
    // for every character.
    case 1: for (uint32_t i = 0; i < n; i++) at[i] = uint8_t(decoded[i]); break;
    case 2: for (uint32_t i = 0; i < n; i++) reinterpret_cast<uint16_t*>(at)[i] = uint16_t(decoded[i]); break;
    default: for (uint32_t i = 0; i < n; i++) reinterpret_cast<uint32_t*>(at)[i] = uint32_t(decoded[i]); break;
    }
    // tail marks the end of the content in bytes past the buffer's offset; n * unit is the byte
    // length, not the character count.
    b->tail = b->offset + n * unit;
    // The header is set last, so the same series built as a string becomes a file, url, tag or
    // other text type by this one assignment.
    v.header = uint32_t(type);
    return v;
}

// A series of `type` holding plain ASCII bytes.
Cell ascii_value(int type, const uint8_t* p, const uint8_t* end) {
    // Reached only when every byte is below 0x80, so each byte is one character and the byte
    // length equals the character count.
    uint32_t n = uint32_t(end - p);
    Cell v{};
    string::make_at(&v, n, 1);
    SeriesBuffer* b = node_buffer(v.data2);
    // The copy is skipped for an empty text, where p equals end.
    if (n) std::memcpy(b->data(), p, n);
    b->tail = b->offset + n;
    v.header = uint32_t(type);
    return v;
}

// Loads the text [p, end) as a series of `type`.
void load_text(State& s, const uint8_t* p, const uint8_t* end, uint32_t flags, bool escapes, int type,
               bool load, const uint8_t* token) {
    // The fast path needs the automaton to have flagged no multi-byte lead bytes and, where
    // escapes are honoured, no caret.
    bool plain = !(flags & (flag::LEAD_2_3 | flag::LEAD_4)) && !(escapes && (flags & flag::CARET));
    if (plain) {
        // A byte at or above 0x80 also sends the text to full decoding, whatever the flags said.
        for (const uint8_t* q = p; q < end; q++)
            if (*q >= 0x80) {
                plain = false;
                break;
            }
    }
    if (plain) {
        if (load) emit(s, ascii_value(type, p, end));
        return;
    }
    // The starting unit comes from the flags; decode_text and text_value can only raise it.
    uint32_t unit = unit_from_flags(flags);
    // A failed decode reports the token from its first byte (token, which includes any prefix such
    // as % or <) up to end as an invalid value of type.
    if (decode_text(p, end, escapes, unit)) lexer_raise_error(s, token, end, type);
    if (load) emit(s, text_value(type, unit));
}

// The url decoding of file and url names: % and two hexadecimal digits
// become that byte; bytes that form UTF-8 characters become those characters.
void percent_decode() {
    // bytes is rebuilt as UTF-8 so that a %-escaped byte can join its neighbours into one
    // multi-byte character.
    std::string bytes;
    bool changed = false;
    for (size_t i = 0; i < decoded.size(); i++) {
        char32_t c = decoded[i];
        // A % counts only when two ASCII hexadecimal digits follow it; otherwise it passes through
        // like any other character. Example: in "a%2" and "100%" the % stays because fewer than
        // two characters follow.
        if (c == '%' && i + 2 < decoded.size() && decoded[i + 1] < 0x80 && decoded[i + 2] < 0x80 &&
            hex_value(uint8_t(decoded[i + 1])) >= 0 && hex_value(uint8_t(decoded[i + 2])) >= 0) {
            // Example: %2F gives 2 * 16 + 15 = 47, the byte for /; %C3 gives 195, a lead byte that
            // waits for the following escape to complete it.
            bytes += char(hex_value(uint8_t(decoded[i + 1])) * 16 + hex_value(uint8_t(decoded[i + 2])));
            i += 2;
            changed = true;
            continue;
        }
        // Characters pass through as UTF-8 so they rejoin the decoded bytes.
        unicode::append_utf8(bytes, uint32_t(c));
    }
    // With no escape decoded, bytes is only the UTF-8 of decoded itself, so decoded is kept as it
    // is.
    if (!changed) return;
    decoded.clear();
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    auto* end = p + bytes.size();
    while (p < end) {
        uint32_t cp;
        // ASCII bytes skip decode_utf8 and reach the else branch unchanged. Example: %C3%A9 yields
        // bytes C3 A9, decoded here to U+00E9; %E9 alone is no UTF-8 character, so the fallback
        // also gives U+00E9.
        const uint8_t* next = *p < 0x80 ? nullptr : decode_utf8(p, end, cp);
        if (next) {
            decoded += char32_t(cp);
            p = next;
        } else {
            decoded += char32_t(*p++);  // a byte that is no UTF-8 character stands for itself
        }
    }
}

// Same contract as load_text with %-escapes decoded afterwards; a token holding no % at all takes
// load_text's path, including its ASCII fast path.
void load_url_text(State& s, const uint8_t* p, const uint8_t* end, uint32_t flags, bool escapes, int type,
                   bool load, const uint8_t* token) {
    // The test looks at the raw bytes, so a % produced only by a caret escape such as ^(25) does
    // not lead to percent decoding.
    bool has_percent = std::memchr(p, '%', size_t(end - p)) != nullptr;
    if (!has_percent) {
        load_text(s, p, end, flags, escapes, type, load, token);
        return;
    }
    uint32_t unit = unit_from_flags(flags);
    if (decode_text(p, end, escapes, unit)) lexer_raise_error(s, token, end, type);
    // text_value recomputes the unit from the characters, so a character above 0xFF produced here,
    // such as %E2%82%AC, still gets a wide enough series.
    percent_decode();
    if (load) emit(s, text_value(type, unit));
}

// ---------------------------------------------------------------- words

void emit_word(State& s, int type, const uint8_t* name, const uint8_t* end) {
    // The name [name, end) excludes any prefix or trailing colon the caller stripped; only the
    // symbol id from symbol::make goes into the cell.
    int32_t sym = symbol::make(std::string_view(reinterpret_cast<const char*>(name), size_t(end - name)));
    // Unbound: in the global context, looked up on first use (index -1).
    emit(s, word::make_cell(type, context::global, sym, -1));
}

// Tokens of one or two characters are not all refinements: a lone character is a word, a quote or
// colon in front of a second character makes a lit-word or get-word of it, and a colon after a
// first character makes a set-word of that one. Every other token must start with /.
void load_refinement(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    ptrdiff_t n = end - start;
    int type = TYPE_REFINEMENT;
    const uint8_t* name = start + 1;
    const uint8_t* stop = end;
    // Example: "/" gives the word /; "'/" a lit-word named /; "/:" a set-word named /; "/ab" a
    // refinement named ab.
    if (n == 1) {
        type = TYPE_WORD;
        name = start;
    } else if (n == 2) {
        if (*start == '\'') type = TYPE_LIT_WORD;
        else if (*start == ':') type = TYPE_GET_WORD;
        else if (end[-1] == ':') {
            type = TYPE_SET_WORD;
            name = start;
            stop = end - 1;
        } else if (*start != '/') lexer_raise_error(s, start, end, TYPE_REFINEMENT);
    } else if (*start != '/') {
        lexer_raise_error(s, start, end, TYPE_REFINEMENT);
    }
    // Non-ASCII bytes in the name must form whole UTF-8 characters; q jumps to the last byte of
    // each one, so the loop's increment lands on the next character.
    for (const uint8_t* q = name; q < stop; q++) {
        if (*q >= 0x80) {
            uint32_t cp;
            const uint8_t* next = decode_utf8(q, stop, cp);
            if (!next) lexer_raise_error(s, start, end, TYPE_REFINEMENT);
            q = next - 1;
        }
    }
    // s.type reports the kind actually found, which may be a word kind rather than a refinement.
    s.type = type;
    if (load) emit_word(s, type, name, stop);
}

// ---------------------------------------------------------------- strings

void load_file(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.type = TYPE_FILE;
    // A second character " marks the quoted form %"..."; its content lies between the quotes and
    // honours caret escapes, while an unquoted %name does not.
    if (end - start >= 2 && start[1] == '"') {
        // Quoted: the automaton stopped on the closing quote, which must be there.
        if (end >= s.input_end || *end != '"') lexer_raise_error(s, start, end, TYPE_FILE);
        // pos steps over the closing quote.
        s.pos = end + 1;
        load_url_text(s, start + 2, end, flags, true, TYPE_FILE, load, start);
        return;
    }
    s.pos = end;
    // start + 1 skips the leading %; url decoding applies in both forms.
    load_url_text(s, start + 1, end, flags, false, TYPE_FILE, load, start);
}

void load_tag(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // The token must begin with <; pos then steps one past end, over the closing character the
    // automaton stopped on.
    if (*start != '<') lexer_raise_error(s, start, end, TYPE_TAG);
    s.pos = end + 1;
    s.type = TYPE_TAG;
    load_text(s, start + 1, end, flags, false, TYPE_TAG, load, start);
}

void load_url(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // A url-like token beginning with : or ' is reported as an invalid get-word or lit-word, not
    // as an invalid url.
    if (*start == ':') lexer_raise_error(s, start, end, TYPE_GET_WORD);
    if (*start == '\'') lexer_raise_error(s, start, end, TYPE_LIT_WORD);
    s.pos = end;
    s.type = TYPE_URL;
    load_url_text(s, start, end, flags, false, TYPE_URL, load, start);
}

void load_email(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    s.type = TYPE_EMAIL;
    // Email text is taken whole, with no escapes and no % decoding.
    load_text(s, start, end, flags, false, TYPE_EMAIL, load, start);
}

void load_ref(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    s.type = TYPE_REF;
    // start + 1 drops the token's first character, which is not part of the stored text.
    load_text(s, start + 1, end, flags, false, TYPE_REF, load, start);
}

void load_raw_string(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // %%{ ... }%%: as many % after the closing } as before the opening {.
    const uint8_t* p = start;
    // count is the number of % before the opening brace; body starts one byte past them, skipping
    // the {.
    size_t count = 0;
    while (p < end && *p == '%') {
        p++;
        count++;
    }
    const uint8_t* body = p + 1;  // after {
    // True when q is a } and the count bytes right after it lie inside the input and are all %.
    // Example with count 2: }%% closes, }% does not.
    auto closes_at = [&](const uint8_t* q) {
        if (q >= s.input_end || *q != '}' || size_t(s.input_end - q - 1) < count) return false;
        for (size_t i = 1; i <= count; i++)
            if (q[i] != '%') return false;
        return true;
    };
    // The token ends after the first } and % run; search on when that run is short.
    const uint8_t* close = nullptr;
    // Fast case: the token itself ends in } followed by exactly count %; q backs over the trailing
    // % run, and if its length matches count and a } precedes it, that } closes the string.
    const uint8_t* q = end;
    while (q > body && q[-1] == '%') q--;
    if (q > body && q[-1] == '}' && size_t(end - q) == count) close = q - 1;
    // Otherwise the body is searched from its start through the rest of the input, so the closing
    // run may lie past the token's end; the first } followed by count % wins.
    for (const uint8_t* r = body; !close && r < s.input_end; r++)
        if (closes_at(r)) close = r;
    if (!close) lexer_raise_error(s, start, end, TYPE_STRING);
    // pos moves past the closing % run, which can lie beyond end.
    s.pos = close + 1 + count;
    // When only scanning with a tracer, the string is reported as an open and then a close event:
    // go_on after the open lets the close be traced, moved returns without setting the type or
    // loading, and stop ends the scan by throwing QuietStop.
    if (!load && s.tracer) {
        // Only scanning: the raw string is announced like a braced one.
        Heard heard = trace(s, EV_OPEN, TYPE_STRING, start, body, K_RAW_STRING);
        if (heard == Heard::go_on) heard = trace(s, EV_CLOSE, TYPE_STRING, start, s.pos, K_RAW_STRING);
        if (heard == Heard::moved) return;
        if (heard == Heard::stop) throw QuietStop{false};
    }
    s.type = TYPE_STRING;
    // The body can reach past end, so the lead-byte flags are recomputed over all of it: a byte
    // from 0xF0 up sets LEAD_4 and any other from 0x80 sets LEAD_2_3, keeping load_text off its
    // ASCII path for UTF-8 bodies.
    uint32_t raw_flags = flags;
    for (const uint8_t* r = body; r < close; r++)
        if (*r >= 0x80) raw_flags |= (*r >= 0xF0 ? flag::LEAD_4 : flag::LEAD_2_3);
    // Lines inside the text past the token end are counted here.
    for (const uint8_t* r = end; r < s.pos; r++) s.line += *r == '\n';
    // Escapes are off, so carets inside a raw string stay literal.
    load_text(s, body, close, raw_flags, false, TYPE_STRING, load, start);
}

// ---------------------------------------------------------------- chars and binaries

void load_char(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // #"x": the automaton stopped on the closing quote.
    const uint8_t* p = start + 2;
    // The token must be #" with at least one byte of content and a closing quote at end inside the
    // input.
    if (end - start < 3 || start[1] != '"' || end >= s.input_end || *end != '"') lexer_raise_error(s, start, end, TYPE_CHAR);
    uint32_t cp;
    const uint8_t* next;
    // The content is one character: a caret escape, one ASCII byte, or one UTF-8 character.
    // Example: #"^(41)" gives 0x41 and #"^-" gives 9.
    if (*p == '^') {
        int digits = 0;
        next = decode_char_escape(p + 1, end, cp, digits);
    } else if (*p < 0x80) {
        cp = *p;
        next = p + 1;
    } else {
        next = decode_utf8(p, end, cp);
    }
    // next != end refuses content of more than one character, such as #"ab"; the error range then
    // includes the closing quote.
    if (!next || next != end || cp > 0x10FFFF) lexer_raise_error(s, start, end + 1, TYPE_CHAR);
    s.pos = end + 1;
    s.type = TYPE_CHAR;
    if (load) emit(s, Cell{TYPE_CHAR, 0, cp, 0});
}

// Skips blanks and ; comments of a binary's content; returns false at a
// character that is neither.
bool skip_binary_blank(const uint8_t*& p, const uint8_t* end) {
    // p must be below end on entry; a ; comment runs up to the newline, which is left for the next
    // call to skip as a blank.
    uint8_t c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        p++;
        return true;
    }
    if (c == ';') {
        while (p < end && *p != '\n') p++;
        return true;
    }
    return false;
}

// The base 64 alphabet: A-Z give 0-25, a-z 26-51, 0-9 52-61, + 62 and / 63; = and every other byte
// give -1.
int base64_value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes the content; `out` may be null (validation). Returns the bytes
// written, or sets `bad` to the offending character.
uint32_t decode_binary(int base, const uint8_t* p, const uint8_t* end, uint8_t* out, const uint8_t*& bad) {
    // Each base counts bytes into n; a bad character returns 0 with bad set to it, and a trailing
    // incomplete group returns the complete bytes with bad set to that group's first character.
    uint32_t n = 0;
    bad = nullptr;
    if (base == 16) {
        // high holds the first digit of a pair, -1 when none is pending; blanks and comments may
        // sit between the two digits. Example: "0A 1" decodes 0A, then leaves 1 pending, so bad
        // points at the 1.
        int high = -1;
        const uint8_t* high_at = nullptr;
        while (p < end) {
            if (skip_binary_blank(p, end)) continue;
            int v = hex_value(*p);
            if (v < 0) return bad = p, 0;
            if (high < 0) {
                high = v;
                high_at = p;
            } else {
                if (out) out[n] = uint8_t(high * 16 + v);
                n++;
                high = -1;
            }
            p++;
        }
        if (high >= 0) bad = high_at;
        return n;
    }
    if (base == 2) {
        // Bits gather eight to a byte, most significant first. Example: 0100 0001 gives 65 on the
        // eighth bit; the next digit starts a new group whose first character is kept in group.
        int bits = 0, value = 0;
        const uint8_t* group = nullptr;
        while (p < end) {
            if (skip_binary_blank(p, end)) continue;
            if (*p != '0' && *p != '1') return bad = p, 0;
            if (bits == 0) group = p;
            value = value * 2 + (*p - '0');
            if (++bits == 8) {
                if (out) out[n] = uint8_t(value);
                n++;
                bits = value = 0;
            }
            p++;
        }
        if (bits) bad = group;
        return n;
    }
    // base 64
    uint32_t acc = 0;
    int count = 0, pad = 0;
    const uint8_t* group = nullptr;
    while (p < end) {
        uint8_t c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';') {
            skip_binary_blank(p, end);
            continue;
        }
        // Once padding has started only = may follow, and count plus pad may not exceed 4.
        if (pad) {
            // After = only more = to complete the group, then nothing.
            if (c != '=' || count + pad >= 4) return bad = p, 0;
            pad++;
            p++;
            continue;
        }
        if (c == '=') {
            // = is allowed only after at least two characters of a group, since one character
            // holds fewer than eight bits.
            if (count < 2) return bad = p, 0;
            pad = 1;
            p++;
            continue;
        }
        int v = base64_value(c);
        if (v < 0) return bad = p, 0;
        if (count == 0) group = p;
        acc = (acc << 6) | uint32_t(v);
        if (++count == 4) {
            if (out) {
                out[n] = uint8_t(acc >> 16);
                out[n + 1] = uint8_t(acc >> 8);
                out[n + 2] = uint8_t(acc);
            }
            n += 3;
            acc = 0;
            count = 0;
        }
        p++;
    }
    if (pad) {
        // With padding the group must come to exactly four characters: two characters and ==, or
        // three and =.
        if (count + pad != 4) return bad = group ? group : end, 0;
        // Two characters give 12 bits whose top 8 form one byte (acc >> 4); three give 18 bits
        // forming two bytes (acc >> 10 and acc >> 2). Example: AAE= has acc 4, yielding bytes 0
        // and 1.
        if (count == 2) {
            if (out) out[n] = uint8_t(acc >> 4);
            n += 1;
        } else {
            if (out) {
                out[n] = uint8_t(acc >> 10);
                out[n + 1] = uint8_t(acc >> 2);
            }
            n += 2;
        }
    } else if (count) {
        // Characters left over without padding form an incomplete group, reported at its first
        // character.
        bad = group;
    }
    return n;
}

void load_binary(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // With no leading digits the base is 16; digits before # give the base, which stops growing
    // past 1000 so a long digit run cannot overflow and is still refused. Example: 64#{...} is
    // base 64, 8#{...} is refused.
    int base = 16;
    const uint8_t* p = start;
    if (is_digit(*p)) {
        base = 0;
        for (; p < end && is_digit(*p); p++) base = base > 1000 ? base : base * 10 + (*p - '0');
    }
    // Requires #{ after the base and a closing } at end inside the input.
    if ((base != 2 && base != 16 && base != 64) || p + 1 >= end || p[0] != '#' || p[1] != '{' ||
        end >= s.input_end || *end != '}')
        lexer_raise_error(s, start, end, TYPE_BINARY);
    const uint8_t* content = p + 2;
    const uint8_t* bad = nullptr;
    // length counts the raw content bytes, blanks and comments included, so it bounds the decoded
    // size from above.
    uint32_t length = uint32_t(end - content);
    // A first pass with a null output only validates, so nothing is allocated for an invalid
    // binary.
    decode_binary(base, content, end, nullptr, bad);
    if (bad) lexer_raise_error(s, start, end, TYPE_BINARY);
    s.pos = end + 1;
    s.type = TYPE_BINARY;
    if (!load) return;
    // Capacity is an upper bound from the raw length: two hex digits or eight binary digits per
    // byte, and for base 64 three bytes per four characters rounded up. Example: 8 content bytes
    // in base 64 give (8 + 3) * 3 / 4 = 8, at least the 6 bytes they can hold.
    uint32_t capacity = base == 16 ? length / 2 : base == 64 ? (length + 3) * 3 / 4 : length / 8;
    Cell v{};
    binary::make_at(&v, capacity);
    SeriesBuffer* b = node_buffer(v.data2);
    // The second pass writes into the buffer and returns the real byte count, which sets the tail.
    uint32_t n = decode_binary(base, content, end, b->data(), bad);
    b->tail = b->offset + n;
    emit(s, v);
}

// ---------------------------------------------------------------- numbers

// A decimal integer as written: an optional sign, then digits that single
// ' separators may split.
struct DecimalInteger {
    bool negative = false;
    int64_t value = 0;  // of the first 11 digits: enough to tell it does not fit
    // digits counts every digit read, separators excluded, so fits_int32 refuses more than 10
    // digits even after value stopped growing.
    int digits = 0;

    // The negative limit is one larger: -2147483648 fits while 2147483648 does not. Example:
    // "-2'147'483'648" has 10 digits and value 2147483648, so it fits.
    bool fits_int32() const { return digits <= 10 && value <= (negative ? 2147483648LL : 2147483647LL); }
    // Negating in 64 bits before the cast keeps -2147483648 exact.
    int32_t as_int32() const { return int32_t(negative ? -value : value); }
};

// False on a character that is no digit or on two separators in a row.
bool read_decimal_integer(const uint8_t* p, const uint8_t* end, DecimalInteger& n) {
    // Only one leading sign is taken; a second sign fails as a non-digit.
    if (p < end && (*p == '+' || *p == '-')) n.negative = *p++ == '-';
    bool after_separator = false;
    for (; p < end; p++) {
        if (*p == '\'') {
            // Only two separators in a row fail; a single separator at the start or end is
            // accepted here.
            if (after_separator) return false;
            after_separator = true;
            continue;
        }
        if (!is_digit(*p)) return false;
        after_separator = false;
        // Digits past the eleventh still count but no longer change value, so value cannot
        // overflow 64 bits.
        if (++n.digits <= 11) n.value = n.value * 10 + (*p - '0');
    }
    return true;
}

void load_integer_token(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    // A lone digit is emitted directly, without parsing.
    if (end - start == 1 && is_digit(*start)) {
        if (load) emit(s, Cell{TYPE_INTEGER, 0, uint32_t(*start - '0'), 0});
        return;
    }
    DecimalInteger n;
    // A token of only a sign or separators has no digits and is invalid.
    if (!read_decimal_integer(start, end, n) || n.digits == 0) lexer_raise_error(s, start, end, TYPE_INTEGER);
    // An integer too large for 32 bits is reloaded as a float instead of refused, and the reported
    // type becomes float. Example: 3000000000 has 10 digits but exceeds 2147483647.
    if (!n.fits_int32()) {
        s.type = TYPE_FLOAT;
        load_float(s, start, end, flags, load);
        return;
    }
    if (load) emit(s, Cell{TYPE_INTEGER, 0, uint32_t(n.as_int32()), 0});
}

// Caps the length of a decimal text; convert_decimal's stack buffer holds this many characters
// plus one, so every caller checks the length first.
constexpr size_t MAX_FLOAT_TEXT = 312;

// Converts a checked decimal text (separators dropped); false when the
// conversion leaves characters unread.
bool convert_decimal(const uint8_t* start, const uint8_t* end, int extra_exponent, double& value) {
    char text[MAX_FLOAT_TEXT + 1];
    size_t n = 0;
    // Separators are dropped here; float_syntax_ok has already accepted where they stand. Example:
    // 1'000.5 becomes 1000.5.
    for (const uint8_t* p = start; p < end; p++)
        if (*p != '\'') text[n++] = char(*p);
    int unread = 0;
    // extra_exponent comes from the caller: load_percent passes -2, floats and points pass 0.
    value = decimal_to_double(text, text + n, extra_exponent, &unread);
    return unread == 0;
}

void load_decimal(State& s, const uint8_t* start, const uint8_t* end, bool load, int extra, int type) {
    double value = 0;
    // The length is checked first because convert_decimal copies into a fixed buffer, and the
    // syntax before conversion; any failure is reported as an invalid float, even for a percent
    // token.
    if (size_t(end - start) > MAX_FLOAT_TEXT || !float_syntax_ok(start, end) ||
        !convert_decimal(start, end, extra, value))
        lexer_raise_error(s, start, end, TYPE_FLOAT);
    if (!load) return;
    Cell v{};
    if (type == TYPE_PERCENT) percent::make_at(&v, value);
    else float_::make_at(&v, value);
    emit(s, v);
}

// Reads "1.#INF", "-1.#INF" or "1.#NaN" (any letter case); false otherwise.
bool read_special_float(const uint8_t* p, const uint8_t* end, double& value);

void load_percent(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // pos steps over the % sign after end when the input holds one more byte.
    s.pos = end < s.input_end ? end + 1 : end;
    s.type = TYPE_PERCENT;
    // An infinite or NaN percent molds in the float's special spelling.
    double special;
    // The special spellings are tried first, since float_syntax_ok would refuse the #.
    if (read_special_float(start, end, special)) {
        Cell v{};
        if (load) emit(s, *percent::make_at(&v, special));
        return;
    }
    load_decimal(s, start, end, load, -2, TYPE_PERCENT);
}

// Reads "1.#INF", "-1.#INF" or "1.#NaN" (any letter case); false otherwise.
bool read_special_float(const uint8_t* p, const uint8_t* end, double& value) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // After the optional sign exactly six bytes must remain: 1, ., # and three letters.
    if (end - p != 6 || p[0] != '1' || p[1] != '.' || p[2] != '#') return false;
    // Clearing bit 0x20 folds ASCII lower case to upper, so inf, Inf and INF all match.
    char name[4] = {char(p[3] & ~0x20), char(p[4] & ~0x20), char(p[5] & ~0x20), 0};
    // The sign only affects infinity; -1.#NaN is NaN.
    if (std::strcmp(name, "NAN") == 0) value = std::numeric_limits<double>::quiet_NaN();
    else if (std::strcmp(name, "INF") == 0) value = negative ? -HUGE_VAL : HUGE_VAL;
    else return false;
    return true;
}

void load_float_special_token(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    double value;
    if (!read_special_float(start, end, value)) lexer_raise_error(s, start, end, TYPE_FLOAT);
    Cell v{};
    if (load) emit(s, *float_::make_at(&v, value));
}

void load_hex_integer(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    // digits counts the hexadecimal digits before the final h.
    ptrdiff_t digits = end - start - 1;  // the token ends with h
    bool letter_first = !is_digit(*start);
    for (const uint8_t* p = start; p < end - 1; p++)
        if (hex_value(*p) < 0) lexer_raise_error(s, start, end, TYPE_INTEGER);
    // Two to eight digits fit 32 bits; a token starting with a letter and having fewer than two
    // digits, such as Ah, is reported as an invalid word instead of an invalid integer.
    if (digits < 2 || digits > 8) lexer_raise_error(s, start, end, letter_first && digits < 2 ? TYPE_WORD : TYPE_INTEGER);
    uint32_t value = 0;
    // Example: FFh gives 255; FFFFFFFFh fills all 32 bits and is stored as it is.
    for (const uint8_t* p = start; p < end - 1; p++) value = value * 16 + uint32_t(hex_value(*p));
    s.type = TYPE_INTEGER;
    if (load) emit(s, Cell{TYPE_INTEGER, 0, value, 0});
}

void load_tuple(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    // bytes holds at most tuple::MAX_LENGTH parts; one more part is refused before it is written.
    uint8_t bytes[tuple::MAX_LENGTH];
    int count = 0;
    const uint8_t* p = start;
    while (true) {
        uint32_t part = 0;
        const uint8_t* digits = p;
        for (; p < end && is_digit(*p); p++) {
            part = part * 10 + uint32_t(*p - '0');
            // Each part is checked as it grows, so 256 fails at its last digit and no part can
            // overflow.
            if (part > 255) lexer_raise_error(s, start, end, TYPE_TUPLE);
        }
        // An empty part, as in 1..2 or after a trailing dot, is refused.
        if (p == digits || count == tuple::MAX_LENGTH) lexer_raise_error(s, start, end, TYPE_TUPLE);
        bytes[count++] = uint8_t(part);
        if (p == end) break;
        if (*p != '.') lexer_raise_error(s, start, end, TYPE_TUPLE);
        p++;
    }
    // Example: 1.2.3 gives three bytes 1, 2 and 3; 1.2 has only two parts and is refused.
    if (count < 3) lexer_raise_error(s, start, end, TYPE_TUPLE);
    Cell v{};
    if (load) emit(s, *tuple::make_at(&v, bytes, count));
}

// A part of a pair, read like a decimal integer; false when it is empty, is
// no integer or does not fit 32 bits.
bool read_pair_part(const uint8_t* p, const uint8_t* end, int32_t& out) {
    DecimalInteger n;
    if (!read_decimal_integer(p, end, n) || n.digits == 0 || !n.fits_int32()) return false;
    out = n.as_int32();
    return true;
}

void load_pair(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    // The search for the x starts one byte in, so the first part always has at least one
    // character, such as a sign.
    const uint8_t* x_end = start + 1;
    while (x_end < end && *x_end != 'x' && *x_end != 'X') x_end++;
    int32_t x = 0, y = 0;
    // With the DOT flag set, any dot in the token makes the pair invalid.
    if ((flags & flag::DOT) && std::memchr(start, '.', size_t(end - start))) lexer_raise_error(s, start, end, TYPE_PAIR);
    // Both parts must be decimal integers that fit 32 bits. Example: 10x-20 gives x 10 and y -20;
    // 1x has an empty second part and fails.
    if (x_end >= end || !read_pair_part(start, x_end, x) || !read_pair_part(x_end + 1, end, y))
        lexer_raise_error(s, start, end, TYPE_PAIR);
    Cell v{};
    if (load) emit(s, *pair::make_at(&v, x, y));
}

void load_point_impl(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // The token runs from ( to the ) where the automaton stopped.
    s.pos = end < s.input_end ? end + 1 : end;
    s.type = TYPE_POINT2D;
    const uint8_t* close = end;
    const uint8_t* p = start + 1;
    float v[3] = {};
    int n = 0;
    // kind names the type in error reports and turns into point3d once a second comma has been
    // read.
    int kind = TYPE_POINT2D;
    if (close >= s.input_end || *close != ')') lexer_raise_error(s, start, end, TYPE_POINT2D);
    while (true) {
        while (p < close && is_blank(*p)) p++;
        const uint8_t* q = p;
        while (q < close && *q != ',' && !is_blank(*q)) q++;
        if (q == p) lexer_raise_error(s, start, close + 1, kind);
        double d;
        // A # in the part selects the special spellings; otherwise the same length, syntax and
        // conversion checks as a float apply.
        bool special = std::memchr(p, '#', size_t(q - p)) != nullptr;
        if (special ? !read_special_float(p, q, d)
                    : (size_t(q - p) > MAX_FLOAT_TEXT || !float_syntax_ok(p, q) || !convert_decimal(p, q, 0, d)))
            lexer_raise_error(s, p, close + 1, TYPE_FLOAT);
        // Values are narrowed to float. Example: (1.5, 2) gives a point2d; (1, 2, 3) a point3d;
        // (1, 2, 3, 4) fails at the third comma before its number is read.
        v[n++] = float(d);
        p = q;
        while (p < close && is_blank(*p)) p++;
        // The closing paren after optional blanks ends the list; anything but a comma between
        // parts fails.
        if (p == close) break;
        if (*p != ',' || n == 3) lexer_raise_error(s, start, close + 1, kind);
        if (n == 2) kind = TYPE_POINT3D;
        p++;
    }
    // A single number is not a point.
    if (n < 2) lexer_raise_error(s, start, close + 1, kind);
    s.type = n == 3 ? TYPE_POINT3D : TYPE_POINT2D;
    if (!load) return;
    Cell c{};
    if (n == 2) point2d::make_at(&c, v[0], v[1]);
    else point3d::make_at(&c, v[0], v[1], v[2]);
    emit(s, c);
}

// ---------------------------------------------------------------- time

// Optional -, digits with ' skipped anywhere; stops at the first other byte.
const uint8_t* read_integer(const uint8_t* p, const uint8_t* end, int32_t& value, int& error) {
    // start is kept to compare the exact text when the value is the most negative int32.
    const uint8_t* start = p;
    bool negative = false;
    error = 0;
    if (p < end && *p == '-') {
        negative = true;
        p++;
    }
    int64_t v = 0;
    bool overflow = false;
    for (; p < end && (is_digit(*p) || *p == '\''); p++) {
        if (*p == '\'') continue;
        v = v * 10 + (*p - '0');
        // v is clamped at 2^31 so further digits cannot overflow it; overflow records that the
        // limit was passed.
        if (v > 2147483648LL) overflow = true, v = 2147483648LL;
    }
    if (negative) v = -v;
    // Any value outside int32 sets error -5; -2147483648 itself is accepted only when written
    // exactly so, with no separators.
    if (overflow || v > 2147483647LL ||
        (v == -2147483648LL && std::string_view(reinterpret_cast<const char*>(start), size_t(p - start)) != "-2147483648"))
        error = -5;
    value = int32_t(v);
    return p;
}

// At most `max` digits; -2 when at the end, -1 when no digit or not exactly
// `required` (when above 0).
const uint8_t* read_digits(const uint8_t* p, const uint8_t* end, int required, int max, int32_t& value,
                           int& error) {
    error = 0;
    if (p >= end) {
        error = -2;
        return p;
    }
    int n = 0;
    int32_t v = 0;
    for (; p < end && n < max && is_digit(*p); p++, n++) v = v * 10 + (*p - '0');
    value = v;
    // Example with required 2 and max 2: "7:" reads one digit and fails; "075" reads 07 and stops
    // before the 5.
    if (n == 0 || (required > 0 && n != required)) error = -1;
    return p;
}

// The longest run of digits and dots, as seconds; `error` is the count of
// characters the conversion left unread.
const uint8_t* read_seconds(const uint8_t* p, const uint8_t* end, double& seconds, int& error) {
    const uint8_t* q = p;
    while (q < end && (is_digit(*q) || *q == '.')) q++;
    seconds = 0;
    error = 0;
    // Only digits and dots are read, so a sign or zone never enters the seconds.
    if (q > p) seconds = decimal_to_double(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(q), 0, &error);
    return q;
}

void load_time(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    const uint8_t* p = start;
    // The sign comes from the first byte; a - stays in place for read_integer, so hours may come
    // back negative, while + is skipped.
    bool negative = *p == '-';
    if (*p == '+') p++;
    int32_t hours = 0, minutes = 0;
    int error;
    p = read_integer(p, end, hours, error);
    if (error || p >= end || *p != ':') lexer_raise_error(s, start, end, TYPE_TIME);
    const uint8_t* minutes_at = ++p;
    p = read_integer(p, end, minutes, error);
    // Minutes may exceed 59; only a negative value is refused.
    if (error || minutes < 0) lexer_raise_error(s, start, end, TYPE_TIME);
    double seconds = 0;
    double minutes_value = minutes;
    if (p < end) {
        uint8_t sep = *p++;
        // A trailing colon with nothing after it is refused.
        if (p == end && sep == ':') lexer_raise_error(s, start, end, TYPE_TIME);
        const uint8_t* from = p;
        // A dot after the second number means the text was minutes:seconds.fraction: the first
        // number becomes the minutes and the seconds are reread from the second number on.
        // Example: 1:30.5 gives 1 minute and 30.5 seconds, 90.5 in all.
        if (sep == '.') {
            minutes_value = std::fabs(double(hours));
            hours = 0;
            from = minutes_at;
        } else if (sep != ':') {
            lexer_raise_error(s, start, end, TYPE_TIME);
        }
        int unread = 0;
        // Conversion runs to end, so any trailing byte that is no part of a decimal shows up as
        // unread and is refused.
        seconds = decimal_to_double(reinterpret_cast<const char*>(from), reinterpret_cast<const char*>(end), 0, &unread);
        if (unread || seconds < 0 || from == end) lexer_raise_error(s, start, end, TYPE_TIME);
    }
    // The magnitude of the hours is used and the sign applied once. Example: -1:30:15 gives -(3600
    // + 1800 + 15) = -5415.
    double total = std::fabs(double(hours)) * 3600.0 + minutes_value * 60.0 + seconds;
    if (negative) total = -total;
    Cell v{};
    if (load) emit(s, *time::make_at(total, &v));
}

// ---------------------------------------------------------------- money

void load_money(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    const uint8_t* p = start;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const uint8_t* dollar = static_cast<const uint8_t*>(std::memchr(p, '$', size_t(end - p)));
    // The currency code before $ is either absent or exactly three bytes.
    if (!dollar || (dollar != p && dollar - p != 3)) lexer_raise_error(s, start, end, TYPE_MONEY);
    std::string_view code(reinterpret_cast<const char*>(p), size_t(dollar - p));
    p = dollar + 1;
    if (p >= end || !is_digit(*p)) lexer_raise_error(s, start, end, TYPE_MONEY);
    // Leading zeros, with single separators among them, are skipped, so significant starts at the
    // first non-zero digit or at the decimal mark; a separator may not be doubled or end the
    // token.
    while (p < end && (*p == '0' || *p == '\'')) {
        if (*p == '\'' && (p[-1] == '\'' || p + 1 == end)) lexer_raise_error(s, start, end, TYPE_MONEY);
        p++;
    }
    const uint8_t* significant = p;
    const uint8_t* mark = nullptr;
    int integer_digits = 0, fraction_digits = 0;
    for (const uint8_t* q = p; q < end; q++) {
        uint8_t c = *q;
        if (c == '\'') {
            // Separators are allowed only in the integer part, singly, and not at the end.
            if (mark || q[-1] == '\'' || q + 1 == end) lexer_raise_error(s, start, end, TYPE_MONEY);
        } else if (c == '.' || c == ',') {
            // One decimal mark, dot or comma, and a digit must follow it.
            if (mark || q + 1 >= end || !is_digit(q[1])) lexer_raise_error(s, start, end, TYPE_MONEY);
            mark = q;
        } else if (is_digit(c)) {
            (mark ? fraction_digits : integer_digits)++;
        } else {
            lexer_raise_error(s, start, end, TYPE_MONEY);
        }
    }
    // Only significant integer digits count, leading zeros excluded, against the money type's
    // limits.
    if (integer_digits > money::INTEGER_DIGITS || fraction_digits > money::FRACTION_DIGITS)
        lexer_raise_error(s, start, end, TYPE_MONEY);
    // The cell starts unset for from_string to fill; a false result is reported as invalid money.
    Cell v{TYPE_UNSET, 0, 0, 0};
    if (!money::from_string(&v, negative, code, reinterpret_cast<const char*>(significant),
                            reinterpret_cast<const char*>(mark), reinterpret_cast<const char*>(end)))
        lexer_raise_error(s, start, end, TYPE_MONEY);
    if (load) emit(s, v);
}

// ---------------------------------------------------------------- dates

const char* const MONTH_NAMES[12] = {"january", "february", "march",     "april",   "may",      "june",
                                     "july",    "august",   "september", "october", "november", "december"};

// A name matches when the text is a prefix of it of 3 to 9 letters in any case; the first match in
// calendar order wins. Example: Sep and SEPT give 9; Ma is too short and gives 0.
int month_from_name(const uint8_t* p, const uint8_t* end) {
    size_t n = size_t(end - p);
    if (n < 3 || n > 9) return 0;
    for (int m = 0; m < 12; m++) {
        const char* name = MONTH_NAMES[m];
        // Names shorter than the text are skipped, so the comparison never reads past a name's
        // end.
        if (std::strlen(name) < n) continue;
        size_t i = 0;
        for (; i < n; i++) {
            uint8_t c = p[i];
            if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
            if (c != uint8_t(name[i])) break;
        }
        if (i == n) return m + 1;
    }
    return 0;
}

// zone_hours carries the zone's sign, except when the hours are zero; then the sign lives only in
// zone_negative.
struct DateParts {
    int32_t year = 0, month = 0, day = 0;
    double time = 0;
    int32_t zone_hours = 0, zone_minutes = 0;
    bool zone_negative = false;
    bool has_time = false;
    bool has_zone = false;
};

// Checks the time of day and the zone; zone hours run from -15 to 15.
bool time_in_range(const DateParts& d, int32_t hours, int32_t minutes, double seconds) {
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 && seconds < 60 &&
           d.zone_hours >= -15 && d.zone_hours <= 15 && d.zone_minutes >= 0 && d.zone_minutes <= 59;
}

// The zone at p after a time: Z, or a sign with hours and minutes (compact:
// two digits each and no colon; else up to two digits, an optional colon and
// optional minutes). False on anything else.
bool read_zone(const uint8_t*& p, const uint8_t* end, DateParts& d, bool compact) {
    if (*p == 'Z') {
        p++;
        return true;
    }
    if (*p != '+' && *p != '-') return false;
    d.has_zone = true;
    d.zone_negative = *p == '-';
    // width 0 lets read_digits take one or two digits; the compact form needs exactly two.
    const int width = compact ? 2 : 0;
    int error;
    int32_t zh = 0, zm = 0;
    p = read_digits(p + 1, end, width, 2, zh, error);
    if (error) return false;
    // In the non-compact form minutes are optional: +5 alone is a zone of five hours.
    if (compact || p < end) {
        if (!compact && *p == ':') p++;
        p = read_digits(p, end, width, 2, zm, error);
        if (error) return false;
    }
    // Example: -05:30 gives zone_hours -5, zone_minutes 30 and zone_negative true.
    d.zone_hours = d.zone_negative ? -zh : zh;
    d.zone_minutes = zm;
    return true;
}

// The time part of a date, after its / or T: hours and minutes (up to two
// digits each, joined by a colon), optional :seconds with a fraction, and an
// optional zone (read_zone); d.time gets the seconds since midnight. False
// when a part is missing or malformed; the ranges are checked by the caller.
bool read_date_time(const uint8_t*& p, const uint8_t* end, DateParts& d, int32_t& hours, int32_t& minutes,
                    double& seconds) {
    int error;
    d.has_time = true;
    // Example: 10:30:15.5+02:00 gives hours 10, minutes 30, seconds 15.5, a zone of +2 hours, and
    // d.time 36000 + 1800 + 15.5 = 37815.5.
    p = read_digits(p, end, 0, 2, hours, error);
    if (error || p >= end || *p != ':') return false;
    p = read_digits(p + 1, end, 0, 2, minutes, error);
    if (error) return false;
    seconds = 0;
    if (p < end && *p == ':') {
        p = read_seconds(p + 1, end, seconds, error);
        if (error) return false;
    }
    // Anything after the time other than a zone makes it invalid.
    if (p < end && !read_zone(p, end, d, false)) return false;
    d.time = hours * 3600.0 + minutes * 60.0 + seconds;
    return true;
}

int days_in_month(int32_t year, int32_t month) {
    // The table holds 29 for February and non-leap years get 28 instead; month must already be 1
    // to 12, which the caller checks before calling.
    static const int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && !date::is_leap_year(year)) return 28;
    return DAYS[month - 1];
}

void load_date(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    s.type = TYPE_DATE;
    // Reports the whole token as an invalid date.
    auto invalid = [&]() { lexer_raise_error(s, start, end, TYPE_DATE); };
    DateParts d;
    int error;
    const uint8_t* p = start;
    int32_t hours = 0, minutes = 0;
    double seconds = 0;
    bool year_negative = false;
    if (*p == '-') {
        year_negative = true;
        p++;
    }
    const uint8_t* year_at = p;
    // The year has up to four digits; its written length later decides whether it is a two-digit
    // year and whether the compact and week forms apply.
    p = read_digits(p, end, 0, 4, d.year, error);
    if (error) invalid();
    int year_length = int(p - year_at);
    if (year_negative) d.year = -d.year;
    if (p >= end) invalid();
    int week = 0, weekday = 0, yearday = 0;
    enum { CALENDAR, WEEK, ORDINAL, COMPACT } form = CALENDAR;
    // A digit right after the year can only start the compact form, which needs a four-digit year.
    // Example: 20240312T1030Z gives 12 March 2024 at 10:30 with zone Z.
    if (is_digit(*p)) {
        // Compact ISO form: yyyymmddThhmm[ss][Z|+hhmm]
        if (year_length != 4) invalid();
        form = COMPACT;
        p = read_digits(p, end, 2, 2, d.month, error);
        if (error || p >= end) invalid();
        p = read_digits(p, end, 2, 2, d.day, error);
        if (error || p >= end || *p != 'T') invalid();
        p++;
        d.has_time = true;
        p = read_digits(p, end, 2, 2, hours, error);
        if (error || p >= end) invalid();
        p = read_digits(p, end, 2, 2, minutes, error);
        if (error || p >= end) invalid();
        // After the minutes, Z ends the time; otherwise seconds may follow and then a compact zone
        // such as +0100.
        if (*p == 'Z') {
            p++;
        } else {
            p = read_seconds(p, end, seconds, error);
            if (error) invalid();
            if (p < end && !read_zone(p, end, d, true)) invalid();
        }
        d.time = hours * 3600.0 + minutes * 60.0 + seconds;
    } else if (*p == '-' && p + 1 < end && p[1] == 'W' && year_length == 4) {
        form = WEEK;
        p = read_digits(p + 2, end, 2, 2, week, error);
        if (error) invalid();
        if (p < end && *p == '-') {
            p++;
            if (p < end && is_digit(*p)) weekday = *p++ - '0';
        }
        if (p < end && *p == 'T') {
            p++;
            if (!read_date_time(p, end, d, hours, minutes, seconds)) invalid();
        }
    } else if (*p == '-' && end - p >= 4 && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]) &&
               (end - p == 4 || !is_digit(p[4]))) {
        form = ORDINAL;
        p = read_digits(p + 1, end, 3, 3, yearday, error);
        if (error || yearday == 0) invalid();
        if (p < end && *p == 'T') {
            p++;
            if (!read_date_time(p, end, d, hours, minutes, seconds)) invalid();
        }
    } else if (*p == '-' || *p == '/') {
        uint8_t sep = *p++;
        if (p < end && is_digit(*p)) {
            p = read_digits(p, end, 0, 2, d.month, error);
            if (error) invalid();
        } else {
            const uint8_t* name_end = p;
            while (name_end < end && *name_end != sep) name_end++;
            d.month = month_from_name(p, name_end);
            if (!d.month) invalid();
            p = name_end;
        }
        if (p >= end || *p != sep) invalid();
        p++;
        // The last number: the day, unless the first number is.
        bool last_negative = false;
        if (p < end && *p == '-') {
            last_negative = true;
            p++;
        }
        const uint8_t* last_at = p;
        int32_t last = 0;
        p = read_digits(p, end, 0, 4, last, error);
        if (error) invalid();
        int last_length = int(p - last_at);
        if (last_negative) last = -last;
        d.day = last;
        // Day and year swap when the last number cannot be a day or the first is under 100:
        // 12-Mar-2024 becomes year 2024, day 12, while 2024/3/12 keeps year 2024 and day 12.
        if (last < 0 || last > 31 || d.year < 100) {
            std::swap(d.day, d.year);
            std::swap(year_length, last_length);
        }
        // Years of one or two written digits map to 2000-2049 or 1950-1999. Example: 1/2/99 swaps
        // to year 99 and day 1, then becomes 1999.
        if (d.year >= 0 && d.year <= 99 && year_length <= 2) d.year += d.year < 50 ? 2000 : 1900;
        // A / or T after the date introduces the time.
        if (p < end && (*p == '/' || *p == 'T')) {
            p++;
            if (!read_date_time(p, end, d, hours, minutes, seconds)) invalid();
        }
    } else {
        invalid();
    }
    // The whole token must be consumed.
    if (p != end) invalid();
    // Every form gets the range checks of the calendar forms; week and
    // ordinal dates also their own bounds.
    if (d.year < -9999 || d.year > 9999) invalid();
    if (d.has_time && !time_in_range(d, hours, minutes, seconds)) invalid();
    if (form == WEEK) {
        // Week form: week up to the year's ISO week count and weekday up to 7.
        if (week < 1 || week > date::iso_weeks_in_year(d.year) || weekday > 7) invalid();
    } else if (form == ORDINAL) {
        // Ordinal form: day number up to 365, or 366 in a leap year.
        if (yearday > (date::is_leap_year(d.year) ? 366 : 365)) invalid();
    } else {
        if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) invalid();
    }
    if (!load) return;
    Cell v{};
    // Week and ordinal dates are built on 1 January of the year and then moved by the setters.
    if (form == WEEK || form == ORDINAL) {
        date::make_from_parts(&v, d.year, 1, 1, d.time, d.zone_hours, d.zone_minutes, d.has_time);
        if (form == ORDINAL) date::set_yearday(&v, yearday);
        else {
            if (week || weekday) date::set_isoweek(&v, week);
            if (weekday) date::set_weekday(&v, weekday);
        }
    } else {
        date::make_from_parts(&v, d.year, d.month, d.day, d.time, d.zone_hours, d.zone_minutes, d.has_time);
    }
    // A negative zone with zero hours has no sign in zone_hours, so the zone word is rebuilt:
    // quarter hours with the sign bit, replacing the zone bits in data1, and the stored time
    // shifted by that zone's seconds. Only a time of day with at least 15 zone minutes takes this
    // path; -00:30 gives 2 quarter hours with the sign.
    if (d.zone_negative && d.zone_hours == 0 && d.zone_minutes / 15 != 0 && d.has_time) {
        // -00:30 keeps its sign: the zone word stores the sign apart from the
        // hours. -00:00 is UTC, whose zone word is 0.
        uint32_t zone = date::ZONE_SIGN | uint32_t(d.zone_minutes / 15);
        v.data1 = (v.data1 & ~date::ZONE_MASK) | zone;
        set_cell_float(&v, d.time - date::zone_seconds(zone));
    }
    emit(s, v);
}

}  // namespace

// ---------------------------------------------------------------- shared

const uint8_t* decode_utf8(const uint8_t* p, const uint8_t* end, uint32_t& cp) {
    // cp receives the code point; nullptr means the bytes do not form one valid UTF-8 character.
    uint8_t b = *p;
    if (b < 0x80) {
        cp = b;
        return p + 1;
    }
    int n;
    uint32_t min;
    // Bytes 80 to C1 and F5 up are refused as lead bytes: they are continuation bytes, overlong
    // two-byte leads or leads beyond U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) n = 1, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 2, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 3, cp = b & 0x07, min = 0x10000;
    else return nullptr;
    // All n continuation bytes must lie before end.
    if (end - p <= n) return nullptr;
    for (int i = 1; i <= n; i++) {
        if ((p[i] & 0xC0) != 0x80) return nullptr;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // min refuses overlong forms, such as E0 80 80 for U+0000; surrogates and values above
    // U+10FFFF are refused too.
    if (cp < min || cp > 0x10FFFF || unicode::is_surrogate(cp)) return nullptr;
    return p + n + 1;
}

namespace {
// Maps a name inside ^( ) to its code point; length is the name's byte count.
struct EscapeName {
    const char* name;
    uint32_t length;
    uint32_t cp;
};
const EscapeName ESCAPE_NAMES[7] = {{"null", 4, 0},  {"back", 4, 8}, {"tab", 3, 9},  {"line", 4, 10},
                                    {"page", 4, 12}, {"esc", 3, 27}, {"del", 3, 127}};
}  // namespace

// p points after the caret; returns the position after the escape with cp set, or nullptr. digits
// is the count of hexadecimal digits in a ^(...) escape and 0 for every other form.
const uint8_t* decode_char_escape(const uint8_t* p, const uint8_t* end, uint32_t& cp, int& digits) {
    digits = 0;
    if (p >= end) return nullptr;
    uint8_t c = *p;
    if (c == '(') {
        const uint8_t* q = p + 1;
        // A name: (line), (TAB) ...
        for (const EscapeName& e : ESCAPE_NAMES) {
            // The name and a following ) must fit before end, so q[i] below stays in range.
            if (uint32_t(end - q) <= e.length) continue;
            uint32_t i = 0;
            for (; i < e.length; i++) {
                uint8_t x = q[i];
                // Names match in any letter case: ^(TAB) and ^(tab) both give 9.
                if (x >= 'A' && x <= 'Z') x = uint8_t(x + 32);
                if (x != uint8_t(e.name[i])) break;
            }
            if (i == e.length && q[i] == ')') {
                cp = e.cp;
                return q + i + 1;
            }
        }
        uint32_t value = 0;
        int n = 0;
        while (q < end && *q != ')') {
            int v = hex_value(*q);
            // One to six hexadecimal digits; a seventh, or any other byte before ), refuses the
            // escape.
            if (v < 0 || ++n > 6) return nullptr;
            value = value * 16 + uint32_t(v);
            q++;
        }
        // An unclosed paren or ^() is refused.
        if (q >= end || n == 0) return nullptr;
        // A surrogate code point has no UTF-8 form a source may hold, so its
        // escape is how a molded string or char writes it.
        if (value > 0x10FFFF) return nullptr;
        digits = n;
        cp = value;
        return q + 1;
    }
    switch (c) {
    case '"': cp = '"'; break;
    case '-': cp = 9; break;
    case '/': cp = 10; break;
    case '@': cp = 0; break;
    case '^': cp = '^'; break;
    case '{': cp = '{'; break;
    case '}': cp = '}'; break;
    case '~': cp = 127; break;
    default:
        // Letters give control codes: ^a and ^A both give 1, and ^[ gives 27; other ASCII bytes
        // stand for themselves, and a non-ASCII byte starts a UTF-8 character taken as itself.
        if (c >= 'a' && c <= 'z') cp = uint32_t(c - 96);
        else if (c >= 65 && c <= 95) cp = uint32_t(c - 64);
        else if (c < 0x80) cp = c;
        else return decode_utf8(p, end, cp);
    }
    return p + 1;
}

bool float_syntax_ok(const uint8_t* p, const uint8_t* end) {
    // Columns: other, sign, digit, e/E, dot, '. Rows as in the design notes.
    static constexpr uint8_t TABLE[9][7] = {
        {10, 0, 1, 10, 4, 10, 10}, {10, 10, 1, 6, 5, 2, 9},    {10, 10, 1, 10, 10, 10, 9},
        {10, 10, 3, 6, 10, 4, 9},  {10, 10, 3, 10, 10, 10, 9}, {10, 10, 3, 10, 10, 10, 9},
        {10, 7, 8, 10, 10, 10, 10}, {10, 10, 8, 10, 10, 10, 10}, {10, 10, 8, 10, 10, 10, 9},
    };
    // Each byte is classed and the table gives the next state; states 9 and 10 end the scan, 9
    // accepting and 10 refusing, and at the end of the text the last column gives the verdict.
    int state = 0;
    for (; p < end; p++) {
        uint8_t c = *p;
        int cls = (c == '+' || c == '-') ? 1 : is_digit(c) ? 2 : (c == 'e' || c == 'E') ? 3 : c == '.' ? 4 : c == '\'' ? 5 : 0;
        state = TABLE[state][cls];
        if (state >= 9) return state == 9;
    }
    return TABLE[state][6] == 9;
}

void load_word(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // A type_hint of 0 or more overrides the kind the automaton chose.
    int type = s.type_hint >= 0 ? s.type_hint : s.type;
    const uint8_t* stop = end;
    // Only when lead bytes were flagged is the name scanned for UTF-8; the first Unicode space
    // cuts the word, and pos stops there.
    if (flags & (flag::LEAD_2_3 | flag::LEAD_4)) {
        // A word ends at the first Unicode space.
        for (const uint8_t* q = start; q < end;) {
            if (*q < 0x80) {
                q++;
                continue;
            }
            uint32_t cp;
            const uint8_t* next = decode_utf8(q, end, cp);
            if (!next) lexer_raise_error(s, start, end, type == TYPE_ISSUE ? TYPE_ISSUE : TYPE_WORD);
            if (is_unicode_space(cp)) {
                stop = q;
                break;
            }
            q = next;
        }
    }
    s.pos = stop;
    const uint8_t* name = start;
    if (type == TYPE_ISSUE) {
        // The # of an issue is dropped; an issue with nothing after it is invalid.
        if (*name == '#') name++;
        if (name >= stop) lexer_raise_error(s, start, stop, TYPE_ISSUE);
    } else {
        int kind = TYPE_WORD;
        // Example: :a and :a: give a get-word a, 'a a lit-word, a: a set-word; 'a: is refused.
        if (*name == ':') {
            kind = TYPE_GET_WORD;
            name++;
            if (stop > name && stop[-1] == ':') stop--;
        } else if (*name == '\'') {
            kind = TYPE_LIT_WORD;
            name++;
            if (stop > name && stop[-1] == ':') lexer_raise_error(s, start, end, TYPE_LIT_WORD);
        } else if (stop > name + 1 && stop[-1] == ':') {
            kind = TYPE_SET_WORD;
            stop--;
        }
        if (name >= stop) lexer_raise_error(s, start, end, kind);
        // With the COLON flag, a colon left inside the name, as in a:b, is refused.
        if ((flags & flag::COLON) && std::memchr(name, ':', size_t(stop - name))) lexer_raise_error(s, start, end, TYPE_WORD);
        // A set hint still wins over the kind taken from the prefix.
        type = s.type_hint >= 0 ? s.type_hint : kind;
    }
    s.type = type;
    if (load) emit_word(s, type, name, stop);
}

void load_string(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // "...": the automaton stopped on the closing quote.
    s.pos = end + 1;
    // s.type, when already set, decides the text type, otherwise string; start + 1 skips the
    // opening quote and pos steps past the closing one.
    load_text(s, start + 1, end, flags, true, s.type ? s.type : TYPE_STRING, load, start);
}

void load_braced_string(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // {...}: from the outer brace to the } that closed it.
    s.type = TYPE_STRING;
    // The braces are excluded from the text and caret escapes are honoured.
    load_text(s, start + 1, end, flags, true, TYPE_STRING, load, start);
    s.pos = end + 1;
}

void load_integer(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // Exported entry; load_integer_token may hand the token on to load_float when it does not fit
    // 32 bits.
    load_integer_token(s, start, end, flags, load);
}

void load_float(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    s.pos = end;
    s.type = TYPE_FLOAT;
    // Floats and percents share load_decimal; only the extra exponent and the result type differ.
    load_decimal(s, start, end, load, 0, TYPE_FLOAT);
}

void load_point(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
    // Exported entry for the point kind; load_point_impl decides between point2d and point3d.
    load_point_impl(s, start, end, flags, load);
}

namespace {
// Indexed by final state - 66, as the kinds are numbered.
constexpr Loader LOADERS[STATE_COUNT - FIRST_FINAL] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,             // end .. comma
    load_string,         // string
    load_word,           // word
    load_word,           // issue
    load_integer,        // integer
    load_refinement,     // refinement
    load_char,           // char
    load_file,           // file
    load_binary,         // binary
    load_percent,        // percent
    load_float,          // float
    load_float_special_token,  // float-special
    load_tuple,          // tuple
    load_date,           // date
    load_pair,           // pair
    load_point,          // point
    load_time,           // time
    load_money,          // money
    load_tag,            // tag
    load_url,            // url
    load_email,          // email
    load_hex_integer,            // hex
    load_raw_string,     // raw-string
    load_ref,            // ref
};
// Pins the table to the kind numbering: string sits 13 and ref 35 entries past FIRST_FINAL.
static_assert(K_STRING - FIRST_FINAL == 13 && K_REF - FIRST_FINAL == 35);
}  // namespace

Loader loader_of(int kind) {
    // Kinds outside the final states, and final kinds whose entry is null, give nullptr.
    return kind >= FIRST_FINAL && kind < STATE_COUNT ? LOADERS[kind - FIRST_FINAL] : nullptr;
}

}  // namespace vyx::lexer
