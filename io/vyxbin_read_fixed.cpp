// The fixed record reader: every field a 32-bit little-endian word, records
// at multiples of 4 bytes from the payload start, a zero word where a record
// header is expected is padding.
#include <cstring>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/money.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "runtime/cells.h"
#include "runtime/stack.h"
#include "io/vyxbin_body.h"
#include "io/vyxbin_internal.h"
#include "io/vyxbin_records.h"
#include "runtime/collector.h"
#include "runtime/raise.h"

namespace vyx::vyxbin {

namespace {

// The fixed reader. The low byte of a record's header word is its type, and the other bits are the
// FX_ flags, so the RecordHead flag is always false and the raw word travels in `bits`.
struct Fixed : RecordBuilder {
    // Start of the records, set by decode_fixed after the symbol section; alignment is measured
    // from it.
    const uint8_t* payload = nullptr;
    const uint8_t* end;
    bool has_symbols = false;
    const uint8_t* offsets = nullptr;
    uint32_t symbol_count = 0;
    const uint8_t* names = nullptr;
    uint32_t names_size = 0;
    std::vector<int32_t> cache;

    Fixed(DecodeState& state, const uint8_t* e) : RecordBuilder(state), end(e) {}

    size_t left(const uint8_t* p) const { return size_t(end - p); }
    // Needs `words` whole words from p. The p > end test comes first, because left() would wrap
    // otherwise. Dividing avoids overflow on huge counts.
    void room(const uint8_t* at, const uint8_t* p, size_t words) const {
        if (p > end || left(p) / 4 < words) s.invalid(at);
    }
    uint32_t word(const uint8_t*& p) {
        room(p, p, 1);
        uint32_t v = load_le32(p);
        p += 4;
        return v;
    }
    const uint8_t* align(const uint8_t* p, const uint8_t* at) const {
        size_t k = size_t(p - payload);
        // Rounds the offset up to a multiple of 4; for example, 13 becomes 16. A result past the
        // end raises.
        k = (k + 3) & ~size_t(3);
        if (k > size_t(end - payload)) s.invalid(at);
        return payload + k;
    }
    int32_t symbol(const uint8_t*& p) {
        const uint8_t* at = p;
        // The symbol index is a whole word; otherwise this follows the compact reader's symbol
        // lookup.
        uint32_t i = word(p);
        if (!has_symbols || i >= symbol_count) s.invalid(at);
        if (cache[i]) return cache[i];
        uint32_t offset = load_le32(offsets + 4 * size_t(i));
        if (offset >= names_size) s.invalid(at);
        const uint8_t* name = names + offset;
        int32_t id = intern_name(name, uint32_t(std::strlen(reinterpret_cast<const char*>(name))));
        if (!id) s.invalid(at);
        return cache[i] = id;
    }
    // A reference record (255, n, n entries): the cell it leads to.
    Cell reached(const uint8_t*& p) {
        const uint8_t* at = p;
        // A reference is a record of its own: a header word of 255, a count from 1 to MAX_PATH,
        // then that many entries, whose room is checked before the resize.
        if (word(p) != FX_REFERENCE_TYPE) s.invalid(at);
        uint32_t n = word(p);
        if (n < 1 || n > MAX_PATH) s.invalid(at);
        room(at, p, n);
        s.path.resize(n);
        for (uint32_t i = 0; i < n; i++) s.path[i] = word(p);
        return s.resolve(s.path.data(), n, at);
    }
    std::vector<int32_t> context_words(const uint8_t*& p, uint32_t& h) {
        const uint8_t* at = p;
        h = word(p);
        // The whole header word is handed back through h, so callers can test its kind and context
        // bits.
        if ((h & 0xFF) != TYPE_CONTEXT) s.invalid(at);
        uint32_t n = word(p);
        room(at, p, n);
        std::vector<int32_t> symbols(n);
        for (uint32_t i = 0; i < n; i++) symbols[i] = symbol(p);
        return symbols;
    }
    const uint8_t* values(const uint8_t* p, Node ctx, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) p = record(p, Out{values_of(ctx), int32_t(i)});
        return p;
    }

    // The fields read_body asks for (vyxbin_body.h): every one a word.
    uint32_t unsigned_field(const uint8_t*& p) { return word(p); }
    uint32_t signed_field(const uint8_t*& p) { return word(p); }
    uint32_t int32(const uint8_t*& p) { return word(p); }
    uint32_t count(const uint8_t*& p) { return word(p); }
    // Any nonzero word is true.
    uint32_t logic(const uint8_t*& p, const uint8_t*) { return word(p) != 0; }
    // The reference bit means nothing on a scalar type.
    void plain_reference(const RecordHead&, const uint8_t*) {}
    // The high word first.
    void float_fields(const uint8_t*& p, const RecordHead&, Cell& c) {
        // The high word goes to data3 and the low word to data2.
        c.data3 = word(p);
        c.data2 = word(p);
    }
    void typeset_fields(const uint8_t*& p, const uint8_t*, Cell& c) {
        c.data1 = word(p);
        c.data2 = word(p);
        c.data3 = word(p);
    }
    // The component count is in the header; the components fill three words.
    void tuple_fields(const uint8_t*& p, const uint8_t* at, const RecordHead& h, Cell& c) {
        // Bits 8-15 of the header give 3 to 12 components. Three words (12 bytes) are always read,
        // whatever the count.
        uint32_t n = (h.bits >> 8) & 0xFF;
        if (n < 3 || n > 12) s.invalid(at);
        uint8_t bytes[12];
        room(at, p, 3);
        std::memcpy(bytes, p, 12);
        p += 12;
        tuple::make_at(&c, bytes, int(n));
    }
    const uint8_t* money_bytes(const uint8_t*& p, const uint8_t* at) {
        // Three words always hold the 12 money bytes.
        room(at, p, 3);
        const uint8_t* q = p;
        p += 12;
        return q;
    }
    // A money! value's sign is the FX_NEGATIVE bit.
    bool negative(const RecordHead& h) const { return h.bits & FX_NEGATIVE; }
    // The packed date, then the time's high word and low word.
    void date_fields(const uint8_t*& p, const uint8_t*, const RecordHead&, Cell& c) {
        // Always three words. Unlike in the compact reader, no has-time check is made here.
        c.data1 = word(p);
        c.data3 = word(p);
        c.data2 = word(p);
    }
    // The context's header word is the record's own.
    ContextHead context_head(const uint8_t*& p, const uint8_t* at) {
        // Rewinds to the record start, because the context's header word is the record header;
        // context_words reads it again.
        p = at;
        uint32_t ch;
        std::vector<int32_t> symbols = context_words(p, ch);
        // Kind in bits 26-27; the stack, self and values-follow bits come from the FX_CTX_
        // constants.
        return {std::move(symbols), (ch >> 26) & 3, bool(ch & FX_CTX_STACK), bool(ch & FX_CTX_SELF),
                bool(ch & FX_CTX_VALUES)};
    }
    // The header names the type of the value the op is made from.
    bool op_fits(const RecordHead& h, const Cell* inner) const {
        return type_of(inner) == int((h.bits & op::SOURCE_MASK) >> op::SOURCE_SHIFT);
    }

    const uint8_t* record(const uint8_t* p, Out out, uint32_t* where = nullptr);
    const uint8_t* series(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx);
    const uint8_t* block(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx);
    const uint8_t* object(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx,
                          const Bind* bind);
    const uint8_t* function(const uint8_t* p, const uint8_t* at, Out out, uint32_t& idx, const Bind* bind);
    const uint8_t* function_block(const uint8_t* p, Node ctx, int which);
    const uint8_t* word_record(const uint8_t* p, const uint8_t* at, const RecordHead& h, Out out, uint32_t& idx);
};

const uint8_t* Fixed::record(const uint8_t* p, Out out, uint32_t* where) {
    s.enter(p);
    uint32_t h;
    const uint8_t* at;
    // Zero words are padding and are skipped. Each one still needs room, so padding that runs to
    // the end raises.
    do {
        at = p;
        h = word(p);
    } while (h == 0);
    uint32_t idx;
    bool pair = false;
    if ((h & 0xFF) == FX_REFERENCE_TYPE) {
        // Rewound so reached() can read and check the 255 header again.
        p = at;
        idx = place(out, reached(p));
    } else {
        int t = int(h & 0xFF);
        // Boot mode: bit 25 of a word record says a value to set follows.
        pair = !s.codec && is_any_word(t) && t != TYPE_ISSUE && (h & FX_GLOBAL);
        p = read_body(*this, p, at, RecordHead{t, false, bool(h & FX_REF), h}, out, idx);
    }
    // Bit 31 of the header marks a new line.
    if (h & FX_NEW_LINE) placed(out, idx)->header |= FLAG_NEW_LINE;
    if (pair) {
        if (out.slot >= 0) s.invalid(at);
        p = record(p, out);
        if (!set_pair(out, idx)) s.invalid(at);
    }
    if (where) *where = idx;
    s.leave();
    return p;
}

const uint8_t* Fixed::series(const uint8_t* p, const uint8_t* at, const RecordHead& header, Out out, uint32_t& idx) {
    uint32_t h = header.bits;
    int t = header.type;
    // Header bits 8-15 give the unit size in bytes.
    uint32_t unit = (h >> 8) & 0xFF;
    uint32_t head = t == TYPE_BITSET ? 0 : word(p);
    if (h & FX_REF) {
        idx = place(out, shared_series(reached(p), t, head, at));
        return p;
    }
    SeriesSpec spec{t, head};
    spec.count = word(p);
    if (t == TYPE_IMAGE) {
        // An image!'s count word packs the width in the low 16 bits and the height in the high 16,
        // so the product fits in 32 bits.
        spec.width = spec.count & 0xFFFF;
        spec.height = spec.count >> 16;
        spec.count = spec.width * spec.height;
        spec.log2 = 2;
    } else if (t == TYPE_BITSET) {
        spec.complemented = h & FX_COMPLEMENT;
    } else {
        if (t == TYPE_VECTOR) spec.element = word(p);
        // Only units of 1, 2, 4 or 8 bytes are accepted, giving log2 0 to 3.
        if (unit != 1 && unit != 2 && unit != 4 && unit != 8) s.invalid(at);
        spec.log2 = unit == 8 ? 3 : unit == 4 ? 2 : unit == 2 ? 1 : 0;
    }
    size_t bytes = 0;
    if (!series_size(spec, left(p), bytes)) s.invalid(at);
    idx = place(out, make_series(spec, p, at));
    // The next record starts on a word boundary. For example, a 5-byte binary! is followed by
    // three skipped bytes.
    return align(p + bytes, at);
}

const uint8_t* Fixed::block(const uint8_t* p, const uint8_t* at, const RecordHead& header, Out out, uint32_t& idx) {
    uint32_t h = header.bits;
    int t = header.type;
    // Every block type except map! carries a head word.
    uint32_t head = t == TYPE_MAP ? 0 : word(p);
    if (h & FX_REF) {
        idx = place(out, shared_block(reached(p), t, head, at));
        return p;
    }
    uint32_t n = word(p);
    // Each child takes at least one word, the head may not pass the end, and a map needs an even
    // count.
    if (n > left(p) / 4 || head > n || (t == TYPE_MAP && (n & 1))) s.invalid(at);
    Node node = new_cell_series(n ? n : 1);
    idx = place(out, Cell{uint32_t(t), head, node, 0});
    for (uint32_t i = 0; i < n; i++) p = record(p, Out{node, -1});
    if (!finish_block(out, idx)) s.invalid(at);
    return p;
}

const uint8_t* Fixed::object(const uint8_t* p, const uint8_t* at, const RecordHead& header, Out out, uint32_t& idx,
                             const Bind* bind) {
    uint32_t h = header.bits;
    int32_t class_id = int32_t(word(p));
    // FX_HANDLERS says two words follow the class id. They are read and discarded, and
    // restore_handlers runs once the values are in.
    bool handlers = h & FX_HANDLERS;
    if (handlers) word(p), word(p);
    const uint8_t* ctx_at = p;
    uint32_t ch;
    std::vector<int32_t> symbols = context_words(p, ch);
    // The inline context must be of object kind and may not keep its values on the stack.
    if (((ch >> 26) & 3) != context::KIND_OBJECT || (ch & FX_CTX_STACK)) s.invalid(ctx_at);
    collector::Rooted<1> keep;
    Node ctx = new_object(symbols, ch & FX_CTX_SELF, class_id, out, idx, bind, at, keep[0]);
    if (ch & FX_CTX_VALUES) p = values(p, ctx, uint32_t(symbols.size()));
    if (handlers && !restore_handlers(ctx, bind ? Out{0, -1} : out, idx)) s.invalid(at);
    return p;
}

const uint8_t* Fixed::function(const uint8_t* p, const uint8_t* at, Out out, uint32_t& idx, const Bind* bind) {
    uint32_t spec_count = word(p), body_count = word(p);
    // Each spec or body record takes at least one word, so counts above the words left are refused
    // before allocation.
    if (spec_count > left(p) / 4 || body_count > left(p) / 4) s.invalid(at);
    const uint8_t* ctx_at = p;
    uint32_t ch;
    std::vector<int32_t> symbols = context_words(p, ch);
    // A function's context must be of function kind and keep its values on the stack.
    if (((ch >> 26) & 3) != context::KIND_FUNCTION || !(ch & FX_CTX_STACK)) s.invalid(ctx_at);
    collector::Rooted<1> keep;
    Node ctx = new_function(symbols, ch & FX_CTX_SELF, spec_count, body_count, out, idx, bind, at, keep[0]);
    p = function_block(p, ctx, 0);
    p = function_block(p, ctx, 1);
    // This mirrors the compact reader: the placed cell is refreshed from the owner's cell.
    if (!bind) *placed(out, idx) = *context::owner_of(ctx);
    return p;
}

const uint8_t* Fixed::function_block(const uint8_t* p, Node ctx, int which) {
    const uint8_t* at = p;
    uint32_t h = word(p);
    if ((h & 0xFF) != TYPE_BLOCK) s.invalid(at);
    word(p);  // the head: a function keeps its blocks from their start
    // With FX_REF, a reference record follows the head, and the function takes over the series of
    // the block it reaches.
    if (h & FX_REF) {
        Cell c = reached(p);
        if (type_of(&c) != TYPE_BLOCK) s.invalid(at);
        share_function_block(ctx, which, c.data2);
        return p;
    }
    uint32_t n = word(p);
    // Each child record takes at least one word.
    if (n > left(p) / 4) s.invalid(at);
    Node node = function_block_node(ctx, which);
    // No record call wraps these children, so enter and leave count the block as one nesting
    // level.
    s.enter(at);
    for (uint32_t i = 0; i < n; i++) p = record(p, Out{node, -1});
    s.leave();
    return p;
}

const uint8_t* Fixed::word_record(const uint8_t* p, const uint8_t* at, const RecordHead& header, Out out,
                                  uint32_t& idx) {
    uint32_t h = header.bits;
    int t = header.type;
    int32_t sym = symbol(p);
    // Boot mode always has three words: the symbol, a selector and an index. A selector of -1
    // gives an unbound word; any other value is passed to boot_word as the root.
    if (!s.codec) {
        // Boot mode: symbol, context selector (-1 global), index.
        int32_t selector = int32_t(word(p));
        int32_t index = int32_t(word(p));
        Cell w;
        if (selector == -1) word::make_at(sym, &w, t);
        else w = boot_word(t, sym, uint32_t(selector), index, at);
        idx = place(out, w);
        return p;
    }
    // In codec mode an index word always follows the symbol.
    int32_t index = int32_t(word(p));
    // FX_GLOBAL gives a word made by make_at from the symbol alone, as for an unflagged compact
    // word.
    if (h & FX_GLOBAL) {
        Cell w;
        word::make_at(sym, &w, t);
        idx = place(out, w);
        return p;
    }
    // The path reaches a holder value. The word is bound to the context that holder yields, at the
    // index, or at the slot for its symbol when the index is -1.
    if (h & FX_REF) {
        Cell holder = reached(p);
        Node ctx = binding_context(&holder);
        Cell w = word::make_cell(t, ctx, sym, -1);
        if (!ctx || !bind_to(&w, ctx, index)) s.invalid(at);
        idx = place(out, w);
        return p;
    }
    // Placed bound to global until the inline owner's context exists; `bind` tells new_object or
    // new_function where the word sits.
    idx = place(out, word::make_cell(t, context::global, sym, -1));
    Bind bind{out, idx, index};
    const uint8_t* owner_at = p;
    uint32_t oh = word(p);
    uint32_t ignored;
    // The owner must be an inline object or function record; an owner with FX_REF set is refused.
    if ((oh & 0xFF) == TYPE_OBJECT && !(oh & FX_REF))
        return object(p, owner_at, RecordHead{TYPE_OBJECT, false, false, oh}, out, ignored, &bind);
    if ((oh & 0xFF) == TYPE_FUNCTION && !(oh & FX_REF)) return function(p, owner_at, out, ignored, &bind);
    s.invalid(owner_at);
}

}  // namespace

const uint8_t* decode_fixed(DecodeState& s, const uint8_t* p, const uint8_t* end, bool symbols) {
    // Fewer than the two header words raises a plain invalid-data error rather than an invalid
    // record.
    if (end - p < 8) raise_error(err::script_invalid_data, stack::arguments);
    Fixed f(s, end);
    // The first header word is discarded; the second is the payload size in bytes.
    f.word(p);
    uint32_t size = f.word(p);
    if (symbols) {
        const uint8_t* at = p;
        uint32_t n = f.word(p);
        uint32_t names_size = f.word(p);
        // Dividing, rather than multiplying n by 4, keeps a large count from overflowing.
        if (n > f.left(p) / 4) s.invalid(at);
        f.offsets = p;
        p += 4 * size_t(n);
        // Requiring a NUL as the section's last byte bounds every name scan in symbol().
        if (names_size > f.left(p) || (names_size && p[names_size - 1] != 0)) s.invalid(at);
        f.names = p;
        f.names_size = names_size;
        f.symbol_count = n;
        f.has_symbols = true;
        f.cache.assign(n, 0);
        p += names_size;
    }
    // A payload whose stated end lies beyond the data is malformed.
    if (size > f.left(p)) s.invalid(p);
    // Set after the symbol section, so record alignment counts from the first record.
    f.payload = p;
    f.end = p + size;
    // Roots are appended to the target block's series.
    Out roots{s.target->data2, -1};
    while (p < f.end) p = f.record(p, roots);
    return p;
}

}  // namespace vyx::vyxbin
