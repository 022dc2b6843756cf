// The JSON decoder's string unescaper: the text between a JSON string's
// quotes, rewritten in place with its backslash escapes decoded.
#include <cstdint>

#include "datatypes/routine_table.h"
#include "datatypes/string.h"
#include "runtime/memory.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace vyx::json {

namespace {

int hex_value(uint32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// Reads the escapes of the characters [from, to) of a buffer. Each decoded
// character goes to `put(index, cp)`, the index never passing the read
// position; answers the index after the last one written, or -1 for a
// malformed escape.
template <typename Put>
int64_t decode(SeriesBuffer* b, uint32_t from, uint32_t to, Put put) {
    uint32_t unit = b->unit();
    auto at = [&](uint32_t k) { return string::get_char(b->head() + uint64_t(k) * unit, unit); };
    // Four hex digits at k, or -1.
    auto hex4 = [&](uint32_t k) -> int32_t {
        if (to - k < 4) return -1;
        int32_t v = 0;
        for (uint32_t i = 0; i < 4; i++) {
            int d = hex_value(at(k + i));
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    };
    uint32_t w = from;
    for (uint32_t r = from; r < to;) {
        uint32_t c = at(r++);
        if (c == '\\') {
            if (r == to) return -1;
            uint32_t e = at(r++);
            switch (e) {
            case '"': case '\\': case '/': c = e; break;
            case 'b': c = 8; break;
            case 'f': c = 12; break;
            case 'n': c = 10; break;
            case 'r': c = 13; break;
            case 't': c = 9; break;
            case 'u': {
                int32_t v = hex4(r);
                if (v < 0) return -1;
                r += 4;
                if (v >= 0xD800 && v <= 0xDBFF) {
                    // A high surrogate needs its low half escaped right after it.
                    if (to - r < 6 || at(r) != '\\' || at(r + 1) != 'u') return -1;
                    int32_t low = hex4(r + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return -1;
                    r += 6;
                    v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                }
                c = uint32_t(v);
                break;
            }
            default: return -1;
            }
        }
        put(w++, c);
    }
    return w;
}

}  // namespace

// A first pass checks the escapes and finds the widest character, so a
// malformed string is reported as it was given and the buffer is widened at
// most once; the second pass writes.
VYX_ROUTINE(unescape, "unescape", "str [string!]") {
    Cell str = stack::arguments[0];
    SeriesBuffer* b = node_buffer(str.data2);
    uint32_t length = b->length();
    uint32_t from = str.data1 < length ? str.data1 : length;
    uint32_t widest = b->unit();
    if (decode(b, from, length, [&](uint32_t, uint32_t cp) {
            uint32_t u = string::unit_for(cp);
            if (u > widest) widest = u;
        }) < 0)
        raise_error(err::script_invalid_data, &str);
    b = string::widen_to(b, widest);
    uint32_t unit = b->unit();
    int64_t end = decode(b, from, length, [&](uint32_t k, uint32_t cp) {
        string::put_char(b->head() + uint64_t(k) * unit, unit, cp);
    });
    string::cut_tail(b, uint32_t(end));
    stack::store_result_only(&str);
}

}  // namespace vyx::json
