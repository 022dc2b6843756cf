#include "runtime/heap_image.h"

#include <algorithm>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "runtime/bytes.h"
#include "runtime/collector.h"
#include "runtime/platform/pages.h"

namespace vyx::heap_image {

namespace {

constexpr char MAGIC[8] = {'V', 'Y', 'X', 'H', 'E', 'A', 'P', 0};
constexpr uint32_t VERSION = 4;

// PLACED_AT lies below 4 GB, so that a buffer's address fits the node
// table's word, and far above the executable and the start of its data
// segment's growth.
static_assert(PLACED_AT + MAX_FRAME_SIZE * uint64_t(2) < (uint64_t(1) << 32));

// The header's words after the magic, then per segment three words.
// `table_base`: what the node table's offsets of chunks are counted from.
// 0, or for an image of one frame the offset that makes each the address
// its chunk has when the frame's block lies at PLACED_AT: a start-up that
// places it there copies the table to the node slots as it stands.
struct Header {
    uint32_t version;
    uint32_t segments;
    uint32_t highest;
    uint32_t live_nodes;
    uint64_t live_bytes;
    uint32_t table_base;
    uint32_t unused;
};
struct Segment {
    uint32_t offset;
    uint32_t bytes;
    uint32_t big;
};
// Per node frame up to the highest node's: the first of its free nodes (0:
// none) and how many it has.
struct FreeList {
    uint32_t head;
    uint32_t count;
};
constexpr size_t HEADER_BYTES = sizeof MAGIC + sizeof(Header);

uint32_t node_frames_to(uint32_t highest) { return (highest + NODES_PER_FRAME - 1) / NODES_PER_FRAME; }
size_t lists_at(uint32_t segments) { return HEADER_BYTES + size_t(segments) * sizeof(Segment); }

// Where the node table begins, after the segments' records and the free
// lists': a word for each node from 0 to the highest, the offset of its
// chunk from the image's start for a node that holds one (even), else its
// slot as a start-up leaves it: the link to the next free node of its frame
// (odd), 0 for the last.
size_t table_at(uint32_t segments, uint32_t highest) {
    return lists_at(segments) + size_t(node_frames_to(highest)) * sizeof(FreeList);
}
size_t table_end(uint32_t segments, uint32_t highest) {
    return table_at(segments, highest) + (size_t(highest) + 1) * sizeof(uint32_t);
}

// Chunks of a segment: a frame's data, at most.
uint32_t segment_most(size_t) { return MAX_FRAME_SIZE; }

// What a buffer's flags keep in an image: what it is, not where it stands in
// this process's collections or which of its forms the interpreter holds.
constexpr uint32_t TRANSIENT = series_flag::DECODED | series_flag::READ_KEPT | series_flag::INLINED | series_flag::MARK |
                               series_flag::GROWN_OLD | series_flag::OUTSIDE_GC | series_flag::BIG |
                               series_flag::GENERATION;

size_t round_page(size_t n) { return (n + platform::PAGE - 1) & ~(platform::PAGE - 1); }

// The room a buffer keeps in an image. A block made with much room for what
// it may come to hold (the global context's words and values, the symbol
// table) keeps a quarter of what it holds (a few hundred bytes at least);
// growing past it moves it as any series grows. Without that room the
// library fits one frame, which a start-up takes in as one huge page, not
// two. An empty block, a context's record and a hash index's header keep
// theirs: what their tail says may not be what they use.
constexpr uint32_t ROOM_KEPT_FROM = 8192;
uint32_t image_size(const SeriesBuffer* b) {
    constexpr uint32_t USES_ROOM = series_flag::CONTEXT_RECORD | series_flag::HASH_INDEX | series_flag::MIDDLE;
    if ((b->flags & series_flag::UNIT_MASK) != 16 || (b->flags & USES_ROOM) || b->offset != 0 || b->tail == 0 ||
        b->tail > b->size)
        return b->size;
    uint32_t room = b->tail / 4 < 512 ? 512 : b->tail / 4;
    uint32_t kept = (b->tail + room + 15) & ~15u;
    return b->size - b->tail >= ROOM_KEPT_FROM && kept < b->size ? kept : b->size;
}

// The bytes a buffer's chunk takes in an image being written.
uint32_t chunk_of(const SeriesBuffer* b) { return image_size(b) + 24; }

template <typename T>
void put(std::vector<uint8_t>& out, size_t at, const T& value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

// One buffer's chunk at `at` of `out`: its header with its flags as an
// image keeps them, its data between head and tail, zeros around.
void put_chunk(std::vector<uint8_t>& out, size_t at, const SeriesBuffer* b) {
    SeriesBuffer h = *b;
    h.flags = (b->flags & ~TRANSIENT) | series_flag::IN_USE | series_flag::GENERATION;
    h.size = image_size(b);
    put(out, at, h);
    uint32_t from = b->offset < h.size ? b->offset : h.size;
    uint32_t to = b->tail < h.size ? b->tail : h.size;
    if (to > from) std::memcpy(out.data() + at + sizeof(SeriesBuffer) + from, b->read_data() + from, to - from);
}

}  // namespace

uint32_t segment_data() {
    // As take_os_block and SeriesFrame::data_start place them from a page.
    uintptr_t a = 16 + sizeof(SeriesFrame);
    return uint32_t(((a + 7) & ~uintptr_t(7)) + 4);
}

void write(std::vector<uint8_t>& out) {
    size_t base = out.size();
    uint64_t limit = uint64_t(memory.node_frame_count) * NODES_PER_FRAME + 1;
    std::vector<const SeriesBuffer*> live;
    for (Node n = 1; n < limit; n++)
        if (holds_buffer(node_slots[n])) live.push_back(node_buffer(n));
    // Segments: runs of chunks in node order, each as much as a frame takes;
    // a chunk too big for any frame is a big series of its own.
    std::vector<Segment> segments;
    std::vector<std::pair<size_t, size_t>> runs;  // live[first, last) per segment
    Header header{VERSION, 0, live.empty() ? 0 : live.back()->node, uint32_t(live.size()), 0, 0, 0};
    for (size_t i = 0; i < live.size();) {
        size_t first = i;
        uint32_t most = segment_most(segments.size());
        uint32_t bytes = chunk_of(live[i]);
        bool big = bytes > MAX_FRAME_SIZE;
        for (i++; !big && i < live.size() && bytes + chunk_of(live[i]) <= most; i++) bytes += chunk_of(live[i]);
        segments.push_back(Segment{0, bytes, big ? 1u : 0u});
        runs.emplace_back(first, i);
        header.live_bytes += bytes;
    }
    header.segments = uint32_t(segments.size());
    size_t at = round_page(table_end(header.segments, header.highest));
    for (Segment& s : segments) {
        s.offset = uint32_t(at);
        at = round_page(at + segment_data() + s.bytes);
    }
    if (segments.size() == 1 && !segments[0].big) header.table_base = uint32_t(PLACED_AT - segments[0].offset);
    out.resize(base + at, 0);
    std::memcpy(out.data() + base, MAGIC, sizeof MAGIC);
    put(out, base + sizeof MAGIC, header);
    // The free nodes below the highest, threaded lowest first in each frame
    // as a start-up would thread them: it then only copies the slots.
    std::vector<bool> held(size_t(header.highest) + 1, false);
    for (const SeriesBuffer* b : live) held[b->node] = true;
    size_t table = base + table_at(header.segments, header.highest);
    for (uint32_t k = 0; k < node_frames_to(header.highest); k++) {
        FreeList list{0, 0};
        Node last = 0;
        Node end = std::min<Node>((k + 1) * NODES_PER_FRAME, header.highest);
        for (Node n = k * NODES_PER_FRAME + 1; n <= end; n++) {
            if (held[n]) continue;
            if (last) put(out, table + last * sizeof(uint32_t), uint32_t(free_link(n)));
            else list.head = n;
            last = n;
            list.count++;
        }
        put(out, base + lists_at(header.segments) + k * sizeof(FreeList), list);
    }
    for (size_t k = 0; k < segments.size(); k++) {
        put(out, base + HEADER_BYTES + k * sizeof(Segment), segments[k]);
        size_t c = base + segments[k].offset + segment_data();
        for (size_t i = runs[k].first; i < runs[k].second; i++) {
            put_chunk(out, c, live[i]);
            put(out, table + live[i]->node * sizeof(uint32_t), uint32_t(header.table_base + (c - base)));
            c += chunk_of(live[i]);
        }
    }
}

size_t check(const uint8_t* data, size_t length) {
    if (length < HEADER_BYTES || std::memcmp(data, MAGIC, sizeof MAGIC) != 0) return 0;
    Header h;
    std::memcpy(&h, data + sizeof MAGIC, sizeof h);
    if (h.version != VERSION || h.segments > (length - HEADER_BYTES) / sizeof(Segment)) return 0;
    if (h.highest >= uint64_t(MAX_NODE_FRAMES) * NODES_PER_FRAME) return 0;
    if (table_end(h.segments, h.highest) > length) return 0;
    if (h.table_base && (h.segments != 1 || length > UINT32_MAX - h.table_base)) return 0;
    size_t end = table_end(h.segments, h.highest);
    uint64_t bytes = 0;
    for (uint32_t k = 0; k < h.segments; k++) {
        Segment s;
        std::memcpy(&s, data + HEADER_BYTES + k * sizeof(Segment), sizeof s);
        if (s.offset % platform::PAGE || s.offset < end || s.offset > length ||
            length - s.offset < segment_data() || length - s.offset - segment_data() < s.bytes)
            return 0;
        if (!s.big && s.bytes > MAX_FRAME_SIZE) return 0;
        bytes += s.bytes;
        end = s.offset + segment_data() + s.bytes;
    }
    return bytes == h.live_bytes ? end : 0;
}

namespace {

// The chunks of a segment where they now lie (`from`: their offset in the
// image), each checked (it fits, names a node above the last one taken and
// up to the highest, its head and tail inside it, the node table names it)
// and its node pointed at it. False at the first that is not.
bool take_chunks(uint8_t* at, uint32_t bytes, uint32_t from, const uint8_t* table, Node highest, Node& last,
                 uint32_t& nodes, NodeAdoption& adoption) {
    for (uint8_t* start = at, *end = at + bytes; at < end;) {
        auto* b = reinterpret_cast<SeriesBuffer*>(at);
        if (size_t(end - at) < sizeof(SeriesBuffer) || b->size % 16 || uint64_t(b->size) + 24 > uint64_t(end - at))
            return false;
        if (b->node <= last || b->node > highest || b->offset > b->size || b->tail > b->size || b->tail < b->offset)
            return false;
        if (load_le32(table + size_t(b->node) * sizeof(uint32_t)) != from + uint32_t(at - start)) return false;
        adoption.take(b->node, b);
        last = b->node;
        nodes++;
        at += b->size + 24;
    }
    return true;
}

// Where a segment's chunks now lie: `from` is their offset in the image.
struct Placed {
    uint32_t from;
    uint32_t bytes;
    uint8_t* at;
};

// The nodes of an image by its node table alone, each pointed at its chunk
// where the chunk's segment now lies: the chunks themselves are not read
// (a walk over them reads every cache line of the frames, from memory,
// where the copy has just written them past the cache). The table's
// offsets must rise and fall inside the segments.
//
// The table lies in the node slots themselves, in the upper half of those
// up to the highest node's (entry n at byte 4 * (highest + 1 + n)): the
// slot of node n (bytes 8n to 8n + 7) covers no entry above n, so each
// entry is read before a slot is written over it, and when the pass is
// over, slots have replaced the whole table.
bool take_by_table(const uint8_t* table, const uint8_t* lists, Node highest, const std::vector<Placed>& placed,
                   uint32_t& nodes, NodeAdoption& adoption) {
    const Placed* segment = placed.data();
    const Placed* const last = segment + placed.size();
    if (segment == last) return highest == 0;
    // The free nodes' slots are the table's words as they stand.
    for (uint32_t k = 0; k < node_frames_to(highest); k++) {
        FreeList list;
        std::memcpy(&list, lists + k * sizeof(FreeList), sizeof list);
        if (list.count > NODES_PER_FRAME || (list.head && (list.head - 1) / NODES_PER_FRAME != k)) return false;
        adoption.threaded(k, list.head, list.count);
    }
    // The current segment: its offsets [from, from + bytes) and where its
    // offset 0 would lie now.
    uint32_t from = segment->from, bytes = segment->bytes;
    uint8_t* base = segment->at - from;
    uint32_t taken = 0;
    // Nodes go four at a time while every chunk of the four lies in the
    // current segment (their entries are read before their slots are
    // written, which cover no entry past theirs); the node that leaves the
    // segment, and the last few, one at a time.
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
    // Unsigned comparison by signed: both sides biased by the sign bit.
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    __m128i counted = zero;  // minus the chunks taken four at a time, in each lane
#endif
    for (Node n = 1; n <= highest;) {
#ifdef __SSE2__
        const __m128i first = _mm_set1_epi32(int32_t(from));
        const __m128i last_inside = _mm_xor_si128(_mm_set1_epi32(int32_t(bytes - 1)), bias);
        const __m128i wide_base = _mm_set1_epi64x(int64_t(reinterpret_cast<uintptr_t>(base)));
        // By pointers: a node's index would be widened for each address.
        const auto* entry = reinterpret_cast<const __m128i*>(table + size_t(n) * sizeof(uint32_t));
        auto* slot = reinterpret_cast<__m128i*>(&node_slots[n]);
        auto* const slots_end = reinterpret_cast<__m128i*>(&node_slots[n + (highest + 1 - n) / 4 * 4]);
        for (; slot < slots_end; entry++, slot += 2) {
            __m128i off = _mm_loadu_si128(entry);
            // -1 in the lanes of nodes that hold a chunk: even and not 0.
            __m128i chunk =
                _mm_andnot_si128(_mm_cmpeq_epi32(off, zero), _mm_cmpeq_epi32(_mm_and_si128(off, one), zero));
            __m128i inside = _mm_xor_si128(_mm_sub_epi32(off, first), bias);
            if (_mm_movemask_epi8(_mm_and_si128(chunk, _mm_cmpgt_epi32(inside, last_inside)))) break;
            counted = _mm_add_epi32(counted, chunk);
            __m128i wide = _mm_and_si128(_mm_unpacklo_epi32(chunk, chunk), wide_base);
            _mm_storeu_si128(slot, _mm_add_epi64(_mm_unpacklo_epi32(off, zero), wide));
            wide = _mm_and_si128(_mm_unpackhi_epi32(chunk, chunk), wide_base);
            _mm_storeu_si128(slot + 1, _mm_add_epi64(_mm_unpackhi_epi32(off, zero), wide));
        }
        n = Node(reinterpret_cast<uintptr_t*>(slot) - &node_slots[0]);
#endif
        if (n > highest) break;
        uint32_t off = load_le32(table + size_t(n) * sizeof(uint32_t));
        if (!off || (off & 1)) {
            node_slots[n++] = off;
            continue;
        }
        while (off - from >= bytes) {
            if (++segment == last) return false;
            from = segment->from;
            bytes = segment->bytes;
            base = segment->at - from;
        }
        node_slots[n++] = reinterpret_cast<uintptr_t>(base + off);
        taken++;
    }
#ifdef __SSE2__
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), counted);
    for (int32_t k : lanes) taken -= uint32_t(k);
#endif
    adoption.taken_to(highest);
    nodes += taken;
    return true;
}

// An embedded image whose table holds the chunks' addresses (table_base),
// its frame's block placed at PLACED_AT: the chunks and the table read from
// the executable's file as they stand, the table widened in place into the
// node slots, the free lists told. False, having changed nothing, when the
// block cannot lie there.
bool adopt_placed(const uint8_t* data, const Header& h, NodeAdoption& adoption) {
    Segment s;
    std::memcpy(&s, data + HEADER_BYTES, sizeof s);
    if (s.big || h.table_base != PLACED_AT - s.offset) return false;
    const uint8_t* lists = data + lists_at(h.segments);
    for (uint32_t k = 0; k < node_frames_to(h.highest); k++) {
        FreeList list;
        std::memcpy(&list, lists + k * sizeof(FreeList), sizeof list);
        if (list.count > NODES_PER_FRAME || (list.head && (list.head - 1) / NODES_PER_FRAME != k)) return false;
    }
    SeriesFrame* f = new_series_frame_placed(PLACED_AT, s.bytes);
    if (!f) return false;
    const uint8_t* table = data + table_at(h.segments, h.highest);
    size_t bytes = table_end(h.segments, h.highest) - table_at(h.segments, h.highest);
    // The table goes to the upper half of the slots up to the highest node's
    // (see take_by_table), widened from there.
    auto* in_slots = reinterpret_cast<uint8_t*>(node_slots) + bytes;
    platform::ExecutableCopy copies[] = {{f->old_end - s.bytes, data + s.offset + segment_data(), s.bytes},
                                         {in_slots, table, bytes}};
    if (!platform::copy_executable_data(copies, 2))
        for (const platform::ExecutableCopy& c : copies) std::memcpy(c.into, c.address, c.size);
    for (uint32_t k = 0; k < node_frames_to(h.highest); k++) {
        FreeList list;
        std::memcpy(&list, lists + k * sizeof(FreeList), sizeof list);
        adoption.threaded(k, list.head, list.count);
    }
    // Entry n lies at word highest + 1 + n of the slots; slot n's bytes
    // cover no entry above n, and four slots none above the four entries'
    // but the last few's, taken one at a time.
    const uint8_t* entry = in_slots + sizeof(uint32_t);
    Node n = 1;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
    for (Node end = 1 + h.highest / 4 * 4; n < end; n += 4, entry += 4 * sizeof(uint32_t)) {
        __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&node_slots[n]), _mm_unpacklo_epi32(word, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&node_slots[n + 2]), _mm_unpackhi_epi32(word, zero));
    }
#endif
    for (; n <= h.highest; n++, entry += sizeof(uint32_t)) node_slots[n] = load_le32(entry);
    adoption.taken_to(h.highest);
    return true;
}

}  // namespace

bool adopt(const uint8_t* data, size_t length, bool embedded) {
    Header h;
    std::memcpy(&h, data + sizeof MAGIC, sizeof h);
    release_every_buffer();
    NodeAdoption adoption(h.highest);
    if (embedded && h.segments == 1 && h.table_base && adopt_placed(data, h, adoption)) {
        adoption.finish();
        memory.live_after_collection = memory.live_after_full = h.live_bytes;
        return true;
    }
    const uint8_t* table = data + table_at(h.segments, h.highest);
    std::vector<Placed> placed;
    std::vector<platform::ExecutableCopy> copies;  // of an embedded image: from its file
    Node last = 0;
    uint32_t nodes = 0;
    for (uint32_t k = 0; k < h.segments; k++) {
        Segment s;
        std::memcpy(&s, data + HEADER_BYTES + k * sizeof(Segment), sizeof s);
        const uint8_t* chunks = data + s.offset + segment_data();
        uint8_t* at;
        if (s.big) {
            if (s.bytes < sizeof(SeriesBuffer) || load_le32(chunks + 8) + 24 != s.bytes) return false;
            SeriesBuffer* b = new_big_series_holding(chunks, s.bytes);
            b->flags |= series_flag::BIG;
            at = reinterpret_cast<uint8_t*>(b);
        } else {
            SeriesFrame* f = new_series_frame_holding(embedded ? nullptr : chunks, s.bytes);
            at = f->old_end - s.bytes;
            if (embedded) copies.push_back(platform::ExecutableCopy{at, chunks, s.bytes});
        }
        uint32_t from = h.table_base + s.offset + segment_data();
        if (embedded) placed.push_back(Placed{from, s.bytes, at});
        else if (!take_chunks(at, s.bytes, from, table, h.highest, last, nodes, adoption)) return false;
    }
    if (embedded) {
        // The table is read from the file too, into the node slots it
        // becomes (see take_by_table): present already (the start-up's huge
        // page holds them). Read through its mapping, it cost a fault every
        // few pages and kept them.
        size_t bytes = table_end(h.segments, h.highest) - table_at(h.segments, h.highest);
        auto* in_slots = reinterpret_cast<uint8_t*>(node_slots) + bytes;
        copies.push_back(platform::ExecutableCopy{in_slots, table, bytes});
        if (!platform::copy_executable_data(copies.data(), copies.size()))
            for (const platform::ExecutableCopy& c : copies) std::memcpy(c.into, c.address, c.size);
        if (!take_by_table(in_slots, data + lists_at(h.segments), h.highest, placed, nodes, adoption)) return false;
    }
    adoption.finish();
    memory.live_after_collection = memory.live_after_full = h.live_bytes;
    return nodes == h.live_nodes;
}

}  // namespace vyx::heap_image
