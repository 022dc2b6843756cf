// The compact record reader. Every count is checked against the bytes left
// before anything is allocated; every fault raises vb-invalid-record at the
// byte where the check failed.
#include <cstring>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/object.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "io/vyxbin_body.h"
#include "io/vyxbin_internal.h"
#include "io/vyxbin_records.h"
#include "runtime/cells.h"
#include "runtime/collector.h"
#include "runtime/hash_index.h"
#include "runtime/raise.h"

namespace vyx::vyxbin {

namespace {

// The compact reader: a record starts with optional one-byte prefixes and then a header byte, and
// integers are base-128 varints. read_body (vyxbin_body.h) calls back the field methods below for
// each type's payload. The RecordBuilder base supplies the shared steps such as place,
// shared_block and new_object.
struct Compact : RecordBuilder {
    // One past the last byte that may be read. decode_compact narrows it to the payload's stated
    // end once the symbol section has been read.
    const uint8_t* end;
    bool has_symbols = false;
    // The symbol section: `offsets` holds symbol_count little-endian 32-bit offsets into `names`,
    // a run of NUL-terminated names names_size bytes long.
    const uint8_t* offsets = nullptr;
    uint32_t symbol_count = 0;
    const uint8_t* names = nullptr;
    uint32_t names_size = 0;
    // One entry per symbol index, 0 until that name is interned, so each name is checked and
    // interned at most once per decode.
    std::vector<int32_t> cache;

    Compact(DecodeState& state, const uint8_t* e) : RecordBuilder(state), end(e) {}

    size_t left(const uint8_t* p) const { return size_t(end - p); }
    uint8_t byte(const uint8_t*& p) {
        if (p >= end) s.invalid(p);
        return *p++;
    }
    // Seven bits per byte, lowest group first, and a set high bit means another byte follows. For
    // example, bytes 0xAC 0x02 give 0x2C | (2 << 7) = 300. `limit` can only shorten the readable
    // range, never extend it past `end`.
    uint32_t uvarint(const uint8_t*& p, const uint8_t* limit = nullptr) {
        if (!limit || limit > end) limit = end;
        const uint8_t* at = p;
        uint32_t v = 0;
        for (int k = 0; k < 5; k++) {
            if (p >= limit) s.invalid(p);
            uint8_t b = *p++;
            // Four bytes already supply 28 bits, so the fifth may add only four more. A value of
            // 0x10 or above, including any fifth byte with the continuation bit set, would not fit
            // in 32 bits.
            if (k == 4 && b >= 0x10) s.invalid(at);
            v |= uint32_t(b & 0x7F) << (7 * k);
            if (!(b & 0x80)) return v;
        }
        s.invalid(at);
    }
    // A count or size: 2^31 and above are refused.
    uint32_t count(const uint8_t*& p, const uint8_t* limit = nullptr) {
        const uint8_t* at = p;
        uint32_t v = uvarint(p, limit);
        if (v >= 0x80000000u) s.invalid(at);
        return v;
    }
    int32_t svarint(const uint8_t*& p) {
        uint32_t u = uvarint(p);
        // Zigzag decoding: an even u gives u/2 and an odd u gives -(u+1)/2, so 0, 1, 2, 3 decode
        // to 0, -1, 1, -2.
        return int32_t((u >> 1) ^ (0u - (u & 1)));
    }
    // A plain four-byte little-endian word, not a varint.
    uint32_t int32(const uint8_t*& p) {
        if (left(p) < 4) s.invalid(p);
        uint32_t v = load_le32(p);
        p += 4;
        return v;
    }
    // Answers the start of the next n bytes and moves past them, refusing when fewer than n
    // remain.
    const uint8_t* take(const uint8_t*& p, size_t n) {
        if (left(p) < n) s.invalid(p);
        const uint8_t* q = p;
        p += n;
        return q;
    }

    // The index is a varint into the symbol section. Records that name a symbol are refused when
    // the binary carries no section or the index is out of range.
    int32_t symbol(const uint8_t*& p) {
        const uint8_t* at = p;
        uint32_t i = uvarint(p);
        if (!has_symbols || i >= symbol_count) s.invalid(at);
        if (cache[i]) return cache[i];
        uint32_t offset = load_le32(offsets + 4 * size_t(i));
        if (offset >= names_size) s.invalid(at);
        const uint8_t* name = names + offset;
        // The scan stays inside the section: the offset is below names_size, and decode_compact
        // required the section's last byte to be NUL.
        size_t length = std::strlen(reinterpret_cast<const char*>(name));
        int32_t id = intern_name(name, uint32_t(length));
        if (!id) s.invalid(at);
        return cache[i] = id;
    }

    // A reference path: the cell it leads to.
    Cell reached(const uint8_t*& p) {
        const uint8_t* at = p;
        uint32_t n = count(p);
        // Each path entry takes at least one byte, so a count above the bytes left cannot be met.
        // Refusing it before the resize keeps a forged count from allocating.
        if (n < 1 || n > MAX_PATH || n > left(p)) s.invalid(at);
        // The path vector lives in DecodeState and is reused as scratch by every reference.
        s.path.resize(n);
        for (uint32_t i = 0; i < n; i++) s.path[i] = uvarint(p);
        return s.resolve(s.path.data(), n, at);
    }

    // A flags byte, a symbol count, then that many symbol indexes. Each index takes at least one
    // byte, so the count is checked against the bytes left before the vector is sized.
    std::vector<int32_t> context_words(const uint8_t*& p, uint8_t& flags) {
        flags = byte(p);
        uint32_t n = count(p);
        if (n > left(p)) s.invalid(p);
        std::vector<int32_t> symbols(n);
        for (uint32_t i = 0; i < n; i++) symbols[i] = symbol(p);
        return symbols;
    }

    // The fields read_body asks for (vyxbin_body.h).
    uint32_t unsigned_field(const uint8_t*& p) { return uvarint(p); }
    // The zigzag value is stored as its 32-bit pattern, so -1 arrives as 0xFFFFFFFF.
    uint32_t signed_field(const uint8_t*& p) { return uint32_t(svarint(p)); }
    // logic! values are record headers of their own (CP_TRUE, CP_FALSE).
    [[noreturn]] uint32_t logic(const uint8_t*&, const uint8_t* at) { s.invalid(at); }
    void plain_reference(const RecordHead& h, const uint8_t* at) {
        // In compact form a scalar cannot be a reference, so a CP_REFERENCE prefix on one is
        // malformed.
        if (h.ref) s.invalid(at);
    }
    // The flag says a whole number follows (a percent! in hundredths).
    void float_fields(const uint8_t*& p, const RecordHead& h, Cell& c) {
        if (h.flag) {
            int32_t k = svarint(p);
            // For example, a percent! whose whole number is 250 becomes 2.5, and any other float
            // type becomes 250.0.
            set_cell_float(&c, h.type == TYPE_PERCENT ? double(k) / 100 : double(k));
        } else {
            // Without the flag, the raw eight bytes follow as two little-endian words, the low one
            // first.
            c.data2 = int32(p);
            c.data3 = int32(p);
        }
    }
    void typeset_fields(const uint8_t*& p, const uint8_t* at, Cell& c) {
        uint8_t n = byte(p);
        // A length above 12 is refused before any bytes are copied into the cell starting at
        // data1.
        if (n > 12) s.invalid(at);
        std::memcpy(&c.data1, take(p, n), n);
    }
    // Three components unless the flag says a count comes first.
    void tuple_fields(const uint8_t*& p, const uint8_t* at, const RecordHead& h, Cell& c) {
        uint8_t n = h.flag ? byte(p) : 3;
        // An explicit count of 0, or one above 12, is refused.
        if (n < 1 || n > 12) s.invalid(at);
        tuple::make_at(&c, take(p, n), n);
    }
    const uint8_t* money_bytes(const uint8_t*& p, const uint8_t*) { return take(p, 12); }
    // A money! value's sign comes from the record flag.
    bool negative(const RecordHead& h) const { return h.flag; }
    // The flag says the date has a time, which must agree with its packed bits.
    void date_fields(const uint8_t*& p, const uint8_t* at, const RecordHead& h, Cell& c) {
        c.data1 = int32(p);
        if (bool(c.data1 & date::HAS_TIME) != h.flag) s.invalid(at);
        // Only a date with a time carries the two time words.
        if (h.flag) c.data2 = int32(p), c.data3 = int32(p);
    }
    ContextHead context_head(const uint8_t*& p, const uint8_t*) {
        uint8_t flags;
        std::vector<int32_t> symbols = context_words(p, flags);
        // Flags byte: bits 0-1 are the kind, bit 2 means values live on the stack, bit 3 is self
        // and bit 4 says values follow. Values never follow a stack-valued context, so bit 4
        // counts only when bit 2 is clear.
        return {std::move(symbols), uint32_t(flags & 3), bool(flags & 4), bool(flags & 8),
                (flags & 16) && !(flags & 4)};
    }
    // Compact op records do not name their source type, so any inner value is accepted.
    bool op_fits(const RecordHead&, const Cell*) const { return true; }

    const uint8_t* record(const uint8_t* p, Out out, uint32_t* where = nullptr);
    const uint8_t* block(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx);
    const uint8_t* series(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx);
    const uint8_t* object(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx,
                          const Bind* bind);
    const uint8_t* function(const uint8_t* p, const uint8_t* at, Out out, uint32_t& idx, const Bind* bind);
    const uint8_t* function_block(const uint8_t* p, Node ctx, int which);
    const uint8_t* word_record(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx);
    // Fills slots 0 to n-1 of the context's values series, one record each, in order.
    const uint8_t* values(const uint8_t* p, Node ctx, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) p = record(p, Out{values_of(ctx), int32_t(i)});
        return p;
    }
};

const uint8_t* Compact::record(const uint8_t* p, Out out, uint32_t* where) {
    // Paired with the leave at the end; DecodeState counts the nesting depth between them.
    s.enter(p);
    bool nl = false, ref = false, pair = false;
    // Any number of new-line, reference and set-pair prefixes may come before the header byte, in
    // any order. Outside codec mode 0xC4 is a set-pair prefix. In codec mode it ends the loop and
    // is then refused as an unknown byte of 0xC0 or above.
    for (;;) {
        if (p >= end) s.invalid(p);
        uint8_t b = *p;
        if (b == CP_NEW_LINE) nl = true;
        else if (b == CP_REFERENCE) ref = true;
        else if (b == CP_SET_PAIR && !s.codec) pair = true;
        else break;
        p++;
    }
    const uint8_t* at = p;
    uint8_t b = *p++;
    uint32_t idx;
    // Bytes of 0x80 and above are whole records. 0x80-0xBF are the integers 0-63, so 0x85 is 5.
    // 0xC2 and 0xC3 are the two logic values, and 0xFF is a bare reference path. None of them take
    // a reference or set-pair prefix.
    if (b >= 0x80) {
        if (ref || pair) s.invalid(at);
        if (b < 0xC0) idx = place(out, Cell{TYPE_INTEGER, 0, uint32_t(b - CP_SMALL_INT), 0});
        else if (b == CP_TRUE || b == CP_FALSE) idx = place(out, Cell{TYPE_LOGIC, b == CP_TRUE ? 1u : 0u, 0, 0});
        else if (b == CP_BARE_REFERENCE) idx = place(out, reached(p));
        else s.invalid(at);
    } else {
        // Below 0x80, bit 6 is the record flag and the low six bits the type. Type 63 means the
        // type follows as a varint, and any value above 255 is clamped to 255.
        bool f = b & CP_FLAG;
        int t = b & 0x3F;
        if (t == 63) {
            uint32_t u = uvarint(p);
            t = u > 255 ? 255 : int(u);
        }
        if (t == 0) s.invalid(at);
        // Only a word type other than issue! can start a set pair.
        if (pair && !(is_any_word(t) && t != TYPE_ISSUE)) s.invalid(at);
        p = read_body(*this, p, at, RecordHead{t, f, ref, 0}, out, idx);
    }
    // The cell is looked up again by its index rather than through a pointer held across the
    // body's reads.
    if (nl) placed(out, idx)->header |= FLAG_NEW_LINE;
    // The value is the next record, appended to the same series right after the word, and set_pair
    // joins the two. A slot holds a single cell, so pairs are refused there.
    if (pair) {
        if (out.slot >= 0) s.invalid(at);
        p = record(p, out);
        if (!set_pair(out, idx)) s.invalid(at);
    }
    if (where) *where = idx;
    s.leave();
    return p;
}

const uint8_t* Compact::block(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx) {
    int t = h.type;
    // The head (start position) is present only when the flag is set, and a map never carries one.
    uint32_t head = h.flag && t != TYPE_MAP ? count(p) : 0;
    if (h.ref) {
        // A reference record reuses the series of the block its path reaches.
        idx = place(out, shared_block(reached(p), t, head, at));
        return p;
    }
    uint32_t n = count(p);
    // Each child takes at least one byte, the head may not pass the end, and a map needs an even
    // count of keys and values.
    if (n > left(p) || head > n || (t == TYPE_MAP && (n & 1))) s.invalid(at);
    // At least one cell is allocated, even for an empty block.
    Node node = new_cell_series(n ? n : 1);
    // The block is placed before its children are read, so its new series is reachable from the
    // target while they allocate.
    idx = place(out, Cell{uint32_t(t), head, node, 0});
    for (uint32_t i = 0; i < n; i++) p = record(p, Out{node, -1});
    if (!finish_block(out, idx)) s.invalid(at);
    return p;
}

const uint8_t* Compact::series(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx) {
    int t = h.type;
    // A bitset! has no head; its flag means complemented instead.
    bool headed = t != TYPE_BITSET;
    uint32_t head = h.flag && headed ? count(p) : 0;
    if (h.ref) {
        idx = place(out, shared_series(reached(p), t, head, at));
        return p;
    }
    SeriesSpec spec{t, head};
    if (t == TYPE_BITSET) {
        spec.complemented = h.flag;
        spec.count = count(p);
    } else if (t == TYPE_BINARY) {
        spec.count = count(p);
    } else if (t == TYPE_VECTOR) {
        // Kind byte: the element type is in the upper six bits and the log2 of the element size in
        // the low two.
        uint8_t kind = byte(p);
        spec.element = kind >> 2;
        spec.log2 = kind & 3;
        spec.count = count(p);
    } else if (t == TYPE_IMAGE) {
        spec.width = count(p);
        spec.height = count(p);
        spec.log2 = 2;
        // Capping each side at 65535 keeps width × height below 2^32 (65535² = 4294836225).
        if (spec.width > 0xFFFF || spec.height > 0xFFFF) s.invalid(at);
        spec.count = spec.width * spec.height;
    } else {
        // One varint: the low two bits are the log2 of the unit size and the rest is the unit
        // count. For example, 41 gives log2 1 and count 10: ten 2-byte units. Eight-byte units are
        // refused here.
        uint32_t u = uvarint(p);
        spec.log2 = u & 3;
        spec.count = u >> 2;
        if (spec.log2 == 3) s.invalid(at);
    }
    size_t bytes = 0;
    // series_size works out the payload's byte length and refuses it when it exceeds the bytes
    // left. make_series then builds the value from the bytes at p.
    if (!series_size(spec, left(p), bytes)) s.invalid(at);
    idx = place(out, make_series(spec, p, at));
    return p + bytes;
}

const uint8_t* Compact::object(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx,
                               const Bind* bind) {
    bool f = h.flag;
    // The class id is zigzag-encoded. With the flag set, two more varints follow; they are read
    // and discarded, and restore_handlers runs once the values are in.
    int32_t class_id = svarint(p);
    if (f) svarint(p), svarint(p);
    const uint8_t* ctx_at = p;
    if (byte(p) != TYPE_CONTEXT) s.invalid(ctx_at);
    uint8_t flags;
    std::vector<int32_t> symbols = context_words(p, flags);
    // The inline context must be of object kind and may not keep its values on the stack.
    if ((flags & 3) != context::KIND_OBJECT || (flags & 4)) s.invalid(ctx_at);
    collector::Rooted<1> keep;
    // `keep` roots the new context, so reading its values, which allocates, cannot lose it.
    Node ctx = new_object(symbols, flags & 8, class_id, out, idx, bind, at, keep[0]);
    if (flags & 16) p = values(p, ctx, uint32_t(symbols.size()));
    if (f && !restore_handlers(ctx, bind ? Out{0, -1} : out, idx)) s.invalid(at);
    return p;
}

const uint8_t* Compact::function(const uint8_t* p, const uint8_t* at, Out out, uint32_t& idx, const Bind* bind) {
    uint32_t spec_count = count(p), body_count = count(p);
    // The counts are checked against the bytes left before new_function sizes anything from them.
    if (spec_count > left(p) || body_count > left(p)) s.invalid(at);
    const uint8_t* ctx_at = p;
    if (byte(p) != TYPE_CONTEXT) s.invalid(ctx_at);
    uint8_t flags;
    std::vector<int32_t> symbols = context_words(p, flags);
    // A function's context must be of function kind and keep its values on the stack.
    if ((flags & 3) != context::KIND_FUNCTION || !(flags & 4)) s.invalid(ctx_at);
    collector::Rooted<1> keep;
    Node ctx = new_function(symbols, flags & 8, spec_count, body_count, out, idx, bind, at, keep[0]);
    // The spec and then the body, in that order.
    p = function_block(p, ctx, 0);
    p = function_block(p, ctx, 1);
    // A shared spec changed the owner's cell: the placed copy follows it.
    if (!bind) *placed(out, idx) = *context::owner_of(ctx);
    return p;
}

// The spec (0) or body (1) of a function being read: a block record, or a
// reference to a block whose series the function then uses.
const uint8_t* Compact::function_block(const uint8_t* p, Node ctx, int which) {
    // An optional CP_REFERENCE prefix says the block is shared through a path.
    bool ref = p < end && *p == CP_REFERENCE;
    if (ref) p++;
    const uint8_t* at = p;
    uint8_t b = byte(p);
    // The header must be a block! with no flag bits above bit 6. A head, if flagged, is read and
    // dropped, because a function uses its blocks from their start.
    if ((b & 0x3F) != TYPE_BLOCK || b >= 0x80) s.invalid(at);
    if (b & CP_FLAG) count(p);
    if (ref) {
        Cell c = reached(p);
        if (type_of(&c) != TYPE_BLOCK) s.invalid(at);
        share_function_block(ctx, which, c.data2);
        return p;
    }
    uint32_t n = count(p);
    if (n > left(p)) s.invalid(at);
    Node node = function_block_node(ctx, which);
    // No record call wraps these children, so enter and leave count the block as one nesting
    // level.
    s.enter(at);
    for (uint32_t i = 0; i < n; i++) p = record(p, Out{node, -1});
    s.leave();
    return p;
}

const uint8_t* Compact::word_record(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out,
                                    uint32_t& idx) {
    int t = h.type;
    bool f = h.flag, ref = h.ref;
    int32_t sym = symbol(p);
    // Without the flag the word is unbound and carries only its symbol; a reference prefix is
    // malformed here.
    if (!f) {
        if (ref) s.invalid(at);
        Cell w;
        word::make_at(sym, &w, t);
        idx = place(out, w);
        return p;
    }
    // In boot mode an inline bound word gives a root selector and an index, and boot_word builds
    // it.
    if (!s.codec && !ref) {
        uint32_t root = count(p);
        int32_t index = svarint(p);
        idx = place(out, boot_word(t, sym, root, index, at));
        return p;
    }
    int32_t index = svarint(p);
    // The path reaches a holder value. The word is bound to the context that holder yields, at
    // `index`, or at the slot for its symbol when the index is -1.
    if (ref) {
        Cell holder = reached(p);
        Node ctx = binding_context(&holder);
        Cell w = word::make_cell(t, ctx, sym, -1);
        if (!ctx || !bind_to(&w, ctx, index)) s.invalid(at);
        idx = place(out, w);
        return p;
    }
    // The owner follows in place; the word is bound once its context exists.
    idx = place(out, word::make_cell(t, context::global, sym, -1));
    Bind bind{out, idx, index};
    const uint8_t* owner_at = p;
    uint8_t b = byte(p);
    uint32_t ignored;
    // The owner is an object record, with or without its flag, or exactly the function byte. The
    // owner's own index is not kept.
    if ((b & 0x3F) == TYPE_OBJECT && b < 0x80)
        return object(p, owner_at, RecordHead{TYPE_OBJECT, bool(b & CP_FLAG), false, 0}, out, ignored, &bind);
    if (b == TYPE_FUNCTION) return function(p, owner_at, out, ignored, &bind);
    s.invalid(owner_at);
}

}  // namespace

const uint8_t* decode_compact(DecodeState& s, const uint8_t* p, const uint8_t* end, bool symbols) {
    Compact c(s, end);
    // The two header integers take at most 20 bytes between them.
    const uint8_t* limit = end - p > 20 ? p + 20 : end;
    // The first header integer is read and discarded; the second is the payload size.
    c.uvarint(p, limit);
    uint32_t size = c.count(p, limit);
    if (symbols) {
        const uint8_t* at = p;
        limit = end - p > 20 ? p + 20 : end;
        uint32_t n = c.count(p, limit);
        uint32_t names_size = c.count(p, limit);
        // Dividing, rather than multiplying n by 4, keeps a large count from overflowing.
        if (n > c.left(p) / 4) s.invalid(at);
        c.offsets = p;
        p += 4 * size_t(n);
        // Requiring a NUL as the section's last byte bounds every name scan in symbol().
        if (names_size > c.left(p) || (names_size && p[names_size - 1] != 0)) s.invalid(at);
        c.names = p;
        c.names_size = names_size;
        c.symbol_count = n;
        c.has_symbols = true;
        c.cache.assign(n, 0);
        p += names_size;
    }
    if (size > c.left(p)) s.invalid(p);
    c.end = p + size;
    // Roots are appended to the target block's series.
    Out roots{s.target->data2, -1};
    while (p < c.end) p = c.record(p, roots);
    return p;
}

}  // namespace vyx::vyxbin
