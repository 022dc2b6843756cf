/*
 * Converts bytes to and from text in base 2, 16, 58 and 64. The encoders index fixed alphabets and
 * write into a caller's buffer. Base 58 goes through a number of any length held in 32-bit limbs.
 * The decoders read characters 1, 2 or 4 bytes wide through char_at: a fast path takes whole
 * groups of byte-wide text, and a careful per-character loop handles blanks and ";" comments. Base
 * 2, 16 and 64 write through Out into room sized by max_decoded, through decode_into, with
 * into_vector wrapping them for vectors; base 58 appends to its vector directly.
 */
#include "runtime/base_codecs.h"

#include <cstring>

namespace vyx::base_codecs {

namespace {

const char ALPHABET_64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char ALPHABET_58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
const char HEX[] = "0123456789ABCDEF";

// SKIP and BAD lie above every digit value (63 at most) and share no bit, so one mask test over
// four looked-up values catches any non-digit.
constexpr uint8_t SKIP = 0x40;
constexpr uint8_t BAD = 0x80;

// Decode tables for the ASCII range: a digit value, SKIP or BAD.
struct Table {
    uint8_t v[128];
    explicit Table(const char* alphabet) {
        std::memset(v, BAD, sizeof v);
        // Backspace, tab, line feed, form feed, carriage return, space and apostrophe are passed
        // over when decoding base 58 and 64.
        for (int c : {8, 9, 10, 12, 13, 32, 39}) v[c] = SKIP;
        // A character's entry is its position in the alphabet, so 'A' reads 0 in base 64 and '1'
        // reads 0 in base 58.
        for (int i = 0; alphabet[i]; i++) v[uint8_t(alphabet[i])] = uint8_t(i);
    }
};
const Table TABLE_64(ALPHABET_64);
const Table TABLE_58(ALPHABET_58);

// Reads character i of unit-wide text with memcpy, so the text need not be aligned; wider units
// use the machine's byte order, and any unit other than 1 or 2 is read as 4 bytes.
template <uint32_t unit>
inline uint32_t char_at(const uint8_t* p, size_t i) {
    switch (unit) {
    case 1: return p[i];
    case 2: { uint16_t c; std::memcpy(&c, p + i * 2, 2); return c; }
    default: { uint32_t c; std::memcpy(&c, p + i * 4, 4); return c; }
    }
}

// Skips a comment that starts at i: answers the index after its line feed.
template <uint32_t unit>
inline size_t skip_comment(const uint8_t* p, size_t i, size_t count) {
    while (i < count && char_at<unit>(p, i) != '\n') i++;
    // With no line feed before the end it answers count, so callers that subtract one and let
    // their loop step land exactly at the end.
    return i < count ? i + 1 : i;
}

struct HexTable {
    // -1 for anything that is not a hexadecimal digit in either case, else its value 0 to 15.
    int8_t v[128];
    HexTable() {
        for (int c = 0; c < 128; c++)
            v[c] = int8_t(c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    }
};
const HexTable HEX_VALUES;

// Only ASCII digits count: a wider character is never a digit.
inline int hex_digit(uint32_t c) { return c < 128 ? HEX_VALUES.v[c] : -1; }

// Where a decoder writes: a buffer the caller sized by max_decoded.
struct Out {
    uint8_t* w;
    // Nothing here checks room; callers size the buffer first.
    void put(uint8_t b) { *w++ = b; }
};

}  // namespace

// Any base other than 2, 16 and 58 is sized as base 64: four characters per started group of three
// bytes, so n = 4 gives 8.
uint64_t max_encoded(int base, uint64_t n) {
    switch (base) {
    case 2: return 8 * n;
    case 16: return 2 * n;
    // ceil(n * log(256) / log(58)) < 1.3658 n + 1; the leading zeros take one digit each.
    case 58: return 2 * n;
    default: return 4 * ((n + 2) / 3);
    }
}

// Eight characters per byte, most significant bit first: 0xA5 becomes "10100101".
size_t encode_2(uint8_t* out, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; i++) {
        uint8_t b = src[i];
        for (int k = 0; k < 8; k++) out[i * 8 + size_t(k)] = uint8_t('0' + ((b >> (7 - k)) & 1));
    }
    return n * 8;
}

// High nibble first, upper-case: 0x3F becomes "3F".
size_t encode_16(uint8_t* out, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = uint8_t(HEX[src[i] >> 4]);
        out[2 * i + 1] = uint8_t(HEX[src[i] & 15]);
    }
    return 2 * n;
}

size_t encode_64(uint8_t* out, const uint8_t* src, size_t n) {
    uint8_t* w = out;
    size_t i = 0;
    // Each full group of three bytes becomes a 24-bit value cut into four 6-bit digits.
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(src[i]) << 16 | uint32_t(src[i + 1]) << 8 | src[i + 2];
        w[0] = uint8_t(ALPHABET_64[v >> 18]);
        w[1] = uint8_t(ALPHABET_64[(v >> 12) & 63]);
        w[2] = uint8_t(ALPHABET_64[(v >> 6) & 63]);
        w[3] = uint8_t(ALPHABET_64[v & 63]);
        w += 4;
    }
    // One or two leftover bytes are zero-filled to whole digits and padded with "=", e.g. "Ma": 77
    // >> 2 = 19 gives 'T', (77 << 4 & 0x30) | 97 >> 4 = 22 gives 'W', 97 << 2 & 0x3C = 4 gives
    // 'E', so "TWE=".
    if (n - i == 1) {
        w[0] = uint8_t(ALPHABET_64[src[i] >> 2]);
        w[1] = uint8_t(ALPHABET_64[(src[i] << 4) & 0x30]);
        w[2] = w[3] = '=';
        w += 4;
    } else if (n - i == 2) {
        w[0] = uint8_t(ALPHABET_64[src[i] >> 2]);
        w[1] = uint8_t(ALPHABET_64[((src[i] << 4) & 0x30) | (src[i + 1] >> 4)]);
        w[2] = uint8_t(ALPHABET_64[(src[i + 1] << 2) & 0x3C]);
        w[3] = '=';
        w += 4;
    }
    return size_t(w - out);
}

size_t encode_58(uint8_t* out, const uint8_t* src, size_t n) {
    // Leading zero bytes are counted apart because they vanish from the number's value.
    size_t zeros = 0;
    while (zeros < n && src[zeros] == 0) zeros++;
    // The number in base 58, least significant digit first, in 32-bit limbs
    // of 58^5 to cut the passes.
    constexpr uint32_t LIMB = 58u * 58 * 58 * 58 * 58;  // 656356768
    std::vector<uint32_t> limbs;
    // About 1.38 base 58 digits per byte, five digits to a limb, plus slack for the carry.
    limbs.reserve((n - zeros) * 138 / 100 / 5 + 2);
    // Each byte multiplies the number by 256 and adds itself; a limb times 256 plus carry stays
    // far below 2^64, and a carry left past the top limb becomes new limbs.
    for (size_t i = zeros; i < n; i++) {
        uint64_t carry = src[i];
        for (uint32_t& l : limbs) {
            uint64_t v = uint64_t(l) * 256 + carry;
            l = uint32_t(v % LIMB);
            carry = v / LIMB;
        }
        while (carry) {
            limbs.push_back(uint32_t(carry % LIMB));
            carry /= LIMB;
        }
    }
    std::vector<uint8_t> digits;
    // Each limb yields exactly five digits, least significant first, so the top limb may add zero
    // digits that the next step drops.
    for (size_t k = 0; k < limbs.size(); k++) {
        uint32_t l = limbs[k];
        for (int d = 0; d < 5; d++) {
            digits.push_back(uint8_t(l % 58));
            l /= 58;
        }
    }
    while (!digits.empty() && digits.back() == 0) digits.pop_back();
    size_t w = 0;
    // Example {0x00, 0x3A}: the zero gives '1', and 58 gives digits 0 and 1, written top first as
    // "21", so "121"; input of only zeros gives one '1' per byte.
    for (size_t i = 0; i < zeros; i++) out[w++] = '1';
    for (size_t k = digits.size(); k-- > 0;) out[w++] = uint8_t(ALPHABET_58[digits[k]]);
    return w;
}

// As in max_encoded, any base other than 2, 16 and 58 encodes as base 64.
size_t encode(int base, uint8_t* out, const uint8_t* src, size_t n) {
    switch (base) {
    case 2: return encode_2(out, src, n);
    case 16: return encode_16(out, src, n);
    case 58: return encode_58(out, src, n);
    default: return encode_64(out, src, n);
    }
}

template <uint32_t unit>
bool decode_2_of(const uint8_t* p, size_t count, Out& out) {
    // acc gathers bits until eight make a byte; bits counts them.
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < count; i++) {
        uint32_t c = char_at<unit>(p, i);
        if (c == ';') {
            // The loop's own step then moves past the line feed, or to the end.
            i = skip_comment<unit>(p, i, count) - 1;
            continue;
        }
        // Every control character and space counts as a blank here, a wider set than the base 58
        // and 64 tables skip.
        if (c <= ' ') continue;
        if (c != '0' && c != '1') return false;
        acc = acc << 1 | (c - '0');
        if (++bits == 8) {
            out.put(uint8_t(acc));
            acc = 0;
            bits = 0;
        }
    }
    // A partial byte left at the end fails, though the whole bytes before it are already written.
    return bits == 0;
}

template <uint32_t unit>
bool decode_16_of(const uint8_t* p, size_t count, Out& out) {
    size_t i = 0;
    // Pairs of digits, two bytes at a time, while nothing else comes.
    if constexpr (unit == 1) {
        // Stops at the first group holding any non-digit, leaving i on a pair boundary so the loop
        // below starts with no pending digit.
        for (; i + 4 <= count; i += 4) {
            // Masking keeps the index inside the 128-entry table, and OR-ing -1 makes any byte of
            // 128 or more negative, so one sign test on the four covers both cases.
            int a = HEX_VALUES.v[p[i] & 0x7F] | (p[i] & 0x80 ? -1 : 0);
            int b = HEX_VALUES.v[p[i + 1] & 0x7F] | (p[i + 1] & 0x80 ? -1 : 0);
            int c = HEX_VALUES.v[p[i + 2] & 0x7F] | (p[i + 2] & 0x80 ? -1 : 0);
            int d = HEX_VALUES.v[p[i + 3] & 0x7F] | (p[i + 3] & 0x80 ? -1 : 0);
            if ((a | b | c | d) < 0) break;
            out.w[0] = uint8_t(a << 4 | b);
            out.w[1] = uint8_t(c << 4 | d);
            out.w += 2;
        }
    }
    // Holds a first digit awaiting its partner, -1 when none.
    int high = -1;
    for (; i < count; i++) {
        uint32_t c = char_at<unit>(p, i);
        int d = hex_digit(c);
        if (d < 0) {
            if (c == ';') {
                i = skip_comment<unit>(p, i, count) - 1;
                continue;
            }
            if (c <= ' ') continue;
            return false;
        }
        if (high < 0) {
            high = d;
        } else {
            out.put(uint8_t(high << 4 | d));
            high = -1;
        }
    }
    // An odd digit count fails.
    return high < 0;
}

template <uint32_t unit>
bool decode_58_of(const uint8_t* p, size_t count, std::vector<uint8_t>& out) {
    std::vector<uint8_t> digits;
    // Each character gives at most one digit.
    digits.reserve(count);
    for (size_t i = 0; i < count; i++) {
        uint32_t c = char_at<unit>(p, i);
        if (c == ';') {
            i = skip_comment<unit>(p, i, count) - 1;
            continue;
        }
        // Checked before the lookup, since the table covers only ASCII.
        if (c > 127) return false;
        uint8_t v = TABLE_58.v[c];
        if (v == SKIP) continue;
        if (v == BAD) return false;
        digits.push_back(v);
    }
    // Leading zero digits ('1' characters) stand for leading zero bytes.
    size_t ones = 0;
    while (ones < digits.size() && digits[ones] == 0) ones++;
    // The number in base 256, least significant byte first, in 32-bit limbs.
    std::vector<uint32_t> limbs;
    // Each digit multiplies the base 2^32 number by 58 and adds itself; v >> 32 carries into the
    // next limb.
    for (size_t i = ones; i < digits.size(); i++) {
        uint64_t carry = digits[i];
        for (uint32_t& l : limbs) {
            uint64_t v = uint64_t(l) * 58 + carry;
            l = uint32_t(v);
            carry = v >> 32;
        }
        if (carry) limbs.push_back(uint32_t(carry));
    }
    std::vector<uint8_t> bytes;
    for (uint32_t l : limbs)
        for (int k = 0; k < 4; k++) bytes.push_back(uint8_t(l >> (8 * k)));
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    // Example "121": one leading '1' gives a zero byte, then digits 1 and 0 give 1 * 58 + 0 = 58,
    // so {0x00, 0x3A}. Nothing reaches out before here, so a failed decode leaves it unchanged.
    out.insert(out.end(), ones, 0);
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return true;
}

template <uint32_t unit>
bool decode_64_of(const uint8_t* p, size_t count, Out& out) {
    size_t i = 0;
    // Whole groups of four digits, while nothing else comes (a blank, a
    // comment, the padding and anything wrong go to the careful loop below,
    // which starts at a group's beginning).
    if constexpr (unit == 1) {
        // Stops on any group holding a byte above 127 or a non-digit; '=' counts as one, since the
        // table marks it BAD.
        for (; i + 4 <= count; i += 4) {
            uint8_t a = p[i], b = p[i + 1], c = p[i + 2], d = p[i + 3];
            // Tested first so the four lookups stay within the 128-entry table.
            if ((a | b | c | d) & 0x80) break;
            uint32_t va = TABLE_64.v[a], vb = TABLE_64.v[b], vc = TABLE_64.v[c], vd = TABLE_64.v[d];
            if ((va | vb | vc | vd) & (SKIP | BAD)) break;
            uint32_t acc = va << 18 | vb << 12 | vc << 6 | vd;
            out.w[0] = uint8_t(acc >> 16);
            out.w[1] = uint8_t(acc >> 8);
            out.w[2] = uint8_t(acc);
            out.w += 3;
        }
    }
    uint32_t acc = 0;
    int digits = 0;
    for (; i < count; i++) {
        uint32_t c = char_at<unit>(p, i);
        if (c == ';') {
            i = skip_comment<unit>(p, i, count) - 1;
            continue;
        }
        if (c > 127) return false;
        if (c == '=') {
            // Padding closes the last group.
            if (digits == 3) {
                // Three digits hold 18 bits, two bytes and two dropped bits: "TWE=" gives acc = 19
                // << 12 | 22 << 6 | 4 = 79236, so bytes 77 and 97, "Ma"; two digits hold 12 bits,
                // one byte.
                out.put(uint8_t(acc >> 10));
                out.put(uint8_t(acc >> 2));
            } else if (digits == 2) {
                out.put(uint8_t(acc >> 4));
            } else {
                return false;
            }
            // The rest of the group's padding may follow (blanks and comments
            // between); once it is whole, the data has ended and whatever
            // follows is ignored.
            for (int pad = digits + 1; pad < 4 && ++i < count;) {
                // pad starts at digits + 1 because the '=' just read counts, so after three digits
                // nothing more is read; reaching the end before the rest of the padding still
                // succeeds.
                c = char_at<unit>(p, i);
                if (c == ';')
                    i = skip_comment<unit>(p, i, count) - 1;
                else if (c == '=')
                    pad++;
                else if (c > 127 || TABLE_64.v[c] != SKIP)
                    return false;
            }
            return true;
        }
        uint8_t v = TABLE_64.v[c];
        if (v == SKIP) continue;
        if (v == BAD) return false;
        acc = acc << 6 | v;
        if (++digits == 4) {
            out.put(uint8_t(acc >> 16));
            out.put(uint8_t(acc >> 8));
            out.put(uint8_t(acc));
            acc = 0;
            digits = 0;
        }
    }
    // An unfinished group with no padding fails.
    return digits == 0;
}

namespace {

// Picks the decoder built for the character width; any unit other than 1 or 2 takes the 4-byte
// one.
template <bool (*F1)(const uint8_t*, size_t, Out&), bool (*F2)(const uint8_t*, size_t, Out&),
          bool (*F4)(const uint8_t*, size_t, Out&)>
bool by_unit(const uint8_t* p, size_t count, uint32_t unit, Out& out) {
    switch (unit) {
    case 1: return F1(p, count, out);
    case 2: return F2(p, count, out);
    default: return F4(p, count, out);
    }
}

// The decoders that write into a sized buffer, through a vector.
bool into_vector(int base, const uint8_t* p, size_t count, uint32_t unit, std::vector<uint8_t>& out) {
    // Decoding appends after what out holds: it grows by the most the text can yield, then shrinks
    // to what was written, or back to its old size on failure, so a failed call adds nothing.
    size_t at = out.size();
    out.resize(at + max_decoded(base, count));
    size_t n = 0;
    bool ok = decode_into(base, p, count, unit, out.data() + at, n);
    out.resize(ok ? at + n : at);
    return ok;
}

}  // namespace

// Blanks and comments only lower the yield, so counting every character as a digit bounds it.
uint64_t max_decoded(int base, uint64_t count) {
    switch (base) {
    case 2: return count / 8;
    case 16: return count / 2;
    // count / 4 * 3 alone falls short when padding closes a group in under four characters: "TW="
    // (count 3) yields one byte where 3 / 4 * 3 = 0; the added 3 covers that group.
    default: return count / 4 * 3 + 3;
    }
}

bool decode_into(int base, const uint8_t* chars, size_t count, uint32_t unit, uint8_t* out, size_t& written) {
    Out o{out};
    bool ok;
    switch (base) {
    case 2: ok = by_unit<decode_2_of<1>, decode_2_of<2>, decode_2_of<4>>(chars, count, unit, o); break;
    case 16: ok = by_unit<decode_16_of<1>, decode_16_of<2>, decode_16_of<4>>(chars, count, unit, o); break;
    // Any base other than 2 and 16 takes the base 64 decoder.
    default: ok = by_unit<decode_64_of<1>, decode_64_of<2>, decode_64_of<4>>(chars, count, unit, o); break;
    }
    written = size_t(o.w - out);
    return ok;
}

bool decode_2(const uint8_t* p, size_t count, uint32_t unit, std::vector<uint8_t>& out) {
    return into_vector(2, p, count, unit, out);
}
bool decode_16(const uint8_t* p, size_t count, uint32_t unit, std::vector<uint8_t>& out) {
    return into_vector(16, p, count, unit, out);
}
bool decode_64(const uint8_t* p, size_t count, uint32_t unit, std::vector<uint8_t>& out) {
    return into_vector(64, p, count, unit, out);
}
// No sized-buffer form here: base 58 appends straight to out.
bool decode_58(const uint8_t* p, size_t count, uint32_t unit, std::vector<uint8_t>& out) {
    switch (unit) {
    case 1: return decode_58_of<1>(p, count, out);
    case 2: return decode_58_of<2>(p, count, out);
    default: return decode_58_of<4>(p, count, out);
    }
}

// Any base other than 2, 16 and 58 decodes as base 64.
bool decode(int base, const uint8_t* chars, size_t count, uint32_t unit, std::vector<uint8_t>& out) {
    switch (base) {
    case 2: return decode_2(chars, count, unit, out);
    case 16: return decode_16(chars, count, unit, out);
    case 58: return decode_58(chars, count, unit, out);
    default: return decode_64(chars, count, unit, out);
    }
}

}  // namespace vyx::base_codecs
