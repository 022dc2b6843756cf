#include "runtime/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "runtime/collector.h"
#include "runtime/fatal.h"
#include "runtime/platform/pages.h"
#include "runtime/raise.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VYX_ASAN 1
#endif

namespace vyx {

MemoryRecord memory;
// The node table lies in zero-filled memory the system hands out as nodes are
// first used (in huge pages where it can); its address is fixed, so reaching a node's slot
// costs no load of the table's address.
#ifdef VYX_NODE_TABLE_MAPPED
uintptr_t* node_slots = nullptr;
#else
alignas(2 << 20) uintptr_t node_slots[NODE_SLOT_COUNT];
#endif
uint64_t buffers_moved = 0;
uint32_t callees_replaced = 1;
void (*callees_wrapped)() = nullptr;

void restart_callees_count() {
    callees_replaced = 1;
    if (callees_wrapped) callees_wrapped();
}
KnownValues known_values[KNOWN_VALUES];

namespace {

// Buffers kept outside the frames (process heap); remembered so that tear-down
// can give them back.
struct OutsideBlock {
    void* raw;
    size_t bytes;
};
// Held through a pointer that is never destroyed, so the blocks stay reachable
// (for leak checkers too) after static destructors have run at exit.
std::vector<OutsideBlock>& outside_blocks = *new std::vector<OutsideBlock>;
bool ready = false;
// The records memory.node_frames has room for (up to MAX_NODE_FRAMES): a
// start-up needs a few, and the whole table's first page was a fault of its own.
constexpr uint32_t FIRST_NODE_FRAME_ROOM = 64;
uint32_t node_frame_room = 0;
// Allocations since the last stress collection.
uint32_t stress_count = 0;

size_t round_page(size_t n) { return (n + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1); }

// Chunks start 4 bytes past an 8-byte boundary, so that the data area behind the
// 20-byte header is 8-byte aligned. Every chunk is size + 24 with size a multiple
// of 16, so the alignment carries from one chunk to the next.
uint8_t* chunk_align(uint8_t* p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    a = ((a + 7) & ~uintptr_t(7)) + 4;
    return reinterpret_cast<uint8_t*>(a);
}

constexpr size_t OS_PREFIX = 16;
constexpr size_t BIG_HEADER = 36;  // the BigSeries record, then the chunk at 8k + 4

}  // namespace

uint8_t* SeriesFrame::data_start() const {
    return chunk_align(reinterpret_cast<uint8_t*>(const_cast<SeriesFrame*>(this)) + sizeof(SeriesFrame));
}

SeriesBuffer* BigSeries::buffer() {
    return reinterpret_cast<SeriesBuffer*>(reinterpret_cast<uint8_t*>(this) + BIG_HEADER);
}

Node NodeFrame::first_id() const {
    return Node(1 + (this - memory.node_frames) * NODES_PER_FRAME);
}

bool memory_ready() { return ready; }

void poison_region(void* address, size_t bytes) {
#if defined(VYX_ASAN)
    ASAN_POISON_MEMORY_REGION(address, bytes);
#elif defined(VYX_GC_STRESS)
    std::memset(address, 0xDB, bytes);
#else
    (void)address;
    (void)bytes;
#endif
}

void unpoison_region(void* address, size_t bytes) {
#if defined(VYX_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(address, bytes);
#else
    (void)address;
    (void)bytes;
#endif
}

uint64_t runtime_heap_bytes() {
    uint64_t n = 0;
    for (const OutsideBlock& b : outside_blocks) n += b.bytes + 16;
    return n;
}

void init_memory() {
    if (ready) return;
    std::memset(&memory, 0, sizeof memory);
    remembered.clear();
    young_frames.clear();
    roomy_frames.clear();
    clear_card_sets();
    memory.first_node_frame = memory.last_node_frame = memory.current_node_frame = -1;
    memory.initial_frame_size = INITIAL_FRAME_SIZE;
    memory.next_frame_size = INITIAL_FRAME_SIZE;
    memory.max_frame_size = MAX_FRAME_SIZE;
#ifdef VYX_NODE_TABLE_MAPPED
    if (!node_slots) {
        node_slots = static_cast<uintptr_t*>(platform::reserve_lazy_pages(NODE_SLOT_COUNT * sizeof(uintptr_t)));
        if (!node_slots) fatal_error(FATAL_NO_MEMORY);
    }
#else
    // Node frames touch the table 80 KB at a time, from its start.
    platform::advise_huge_pages(node_slots, sizeof node_slots);
#endif
    // Room for the first frames' records; it grows as frames are added.
    node_frame_room = FIRST_NODE_FRAME_ROOM;
    memory.node_frames = static_cast<NodeFrame*>(std::calloc(node_frame_room, sizeof(NodeFrame)));
    if (!memory.node_frames) fatal_error(FATAL_NO_MEMORY);
    stress_count = 0;
    ready = true;
}

// ---------------------------------------------------------------- OS blocks

// The block's rounded size sits in a 16-byte prefix, which keeps what follows
// 16-byte aligned.
void* take_os_block(size_t size, bool executable) {
    size_t rounded = round_page(size + OS_PREFIX);
    void* p = platform::alloc_pages(rounded, executable);
    if (!p) raise_error(err::internal_no_memory);
    memory.os_bytes += rounded;
    memory.os_blocks_taken++;
    *static_cast<uint64_t*>(p) = rounded;
    return static_cast<uint8_t*>(p) + OS_PREFIX;
}

void return_os_block(void* address) {
    uint8_t* base = static_cast<uint8_t*>(address) - OS_PREFIX;
    size_t rounded = size_t(*reinterpret_cast<uint64_t*>(base));
    memory.os_bytes -= rounded;
    if (!platform::free_pages(base, rounded)) raise_error(err::internal_wrong_mem);
}

// ---------------------------------------------------------------- nodes

namespace {
// A frame of nodes, all of them untouched (their slots are 0: never written,
// or cleared when the frame was released): a node is taken from the
// untouched end once the free list is empty, so a frame's slots are written
// as its nodes come into use, not all at once.
int32_t add_node_frame() {
    // A frame's node ids are fixed by its index in the side table, so a freed
    // index is reused before the table grows.
    int32_t index = -1;
    for (uint32_t i = 0; i < memory.node_frame_count; i++)
        if (!memory.node_frames[i].live) { index = int32_t(i); break; }
    if (index < 0) {
        if (memory.node_frame_count >= MAX_NODE_FRAMES) raise_error(err::internal_no_memory);
        if (memory.node_frame_count == node_frame_room) {
            uint32_t room = std::min(node_frame_room * 2, MAX_NODE_FRAMES);
            void* grown = std::realloc(memory.node_frames, size_t(room) * sizeof(NodeFrame));
            if (!grown) raise_error(err::internal_no_memory);
            memory.node_frames = static_cast<NodeFrame*>(grown);
            std::memset(memory.node_frames + node_frame_room, 0, size_t(room - node_frame_room) * sizeof(NodeFrame));
            node_frame_room = room;
        }
        index = int32_t(memory.node_frame_count++);
    }
    uint32_t n = NODES_PER_FRAME;  // ids are laid out per fixed-size frame
    NodeFrame& f = memory.node_frames[index];
    f = NodeFrame{};
    f.next = f.prev = -1;
    f.capacity = n;
    f.stamp = collector::cycles;
    f.live = true;
    // The slots' pages are committed by the kernel on first touch; count them as
    // this frame's OS block.
    memory.os_bytes += round_page(36 + size_t(8) * n + OS_PREFIX);
    f.untouched = n;
    if (memory.last_node_frame < 0) {
        memory.first_node_frame = memory.last_node_frame = memory.current_node_frame = index;
    } else {
        memory.node_frames[memory.last_node_frame].next = index;
        f.prev = memory.last_node_frame;
        memory.last_node_frame = index;
    }
    return index;
}
}  // namespace

int32_t new_node_frame(uint32_t) { return add_node_frame(); }

void release_node_frame(int32_t index) {
    NodeFrame& f = memory.node_frames[index];
    if (f.prev >= 0) memory.node_frames[f.prev].next = f.next; else memory.first_node_frame = f.next;
    if (f.next >= 0) memory.node_frames[f.next].prev = f.prev; else memory.last_node_frame = f.prev;
    if (memory.current_node_frame == index) memory.current_node_frame = memory.last_node_frame;
    memory.os_bytes -= round_page(36 + size_t(8) * f.capacity + OS_PREFIX);
    Node first = f.first_id();
    std::memset(&node_slots[first], 0, sizeof(uintptr_t) * f.capacity);
    f.live = false;
}

int32_t node_frame_of(Node node) { return int32_t((node - 1) / NODES_PER_FRAME); }

Node take_node() {
    int32_t cur = memory.current_node_frame;
    if (cur < 0 || (memory.node_frames[cur].free_head == 0 && memory.node_frames[cur].untouched == 0)) {
        cur = -1;
        for (int32_t i = memory.first_node_frame; i >= 0; i = memory.node_frames[i].next) {
            const NodeFrame& f = memory.node_frames[i];
            if ((f.free_head != 0 || f.untouched != 0) && !f.released) { cur = i; break; }
        }
        if (cur < 0) cur = new_node_frame(NODES_PER_FRAME);
        memory.current_node_frame = cur;
    }
    NodeFrame& f = memory.node_frames[cur];
    f.used++;
    Node n = f.free_head;
    if (n == 0) [[unlikely]]
        return f.first_id() + NODES_PER_FRAME - f.untouched--;
    f.free_head = next_free(node_slots[n]);
    node_slots[n] = 0;
    return n;
}

void return_node(Node node) {
    NodeFrame& f = memory.node_frames[node_frame_of(node)];
    node_slots[node] = free_link(f.free_head);
    f.free_head = node;
    f.used--;
}

void review_node_frames() {
    int32_t i = memory.first_node_frame;
    bool current_set = false;
    while (i >= 0) {
        NodeFrame& f = memory.node_frames[i];
        int32_t next = f.next;
        if (f.used == 0 || f.released) {
            release_node_frame(i);
        } else {
            if (!current_set && f.used < f.capacity) {
                memory.current_node_frame = i;
                current_set = true;
            }
            f.history = (f.history << 1) | (f.used == f.used_at_last ? 1u : 0u);
            f.used_at_last = f.used;
        }
        i = next;
    }
}

// ---------------------------------------------------------------- series frames

// Frames an evacuation left wait here, poisoned or protected, until
// QUARANTINE_ROUNDS more evacuations have run: an address kept from before a
// collection faults at its next use. Then a new frame of the same size takes
// one back, and its pages, already the process's, cost no fresh mapping and
// no faults.
namespace {

// Out of the list of frames, its data no longer poisoned.
void unlink_series_frame(SeriesFrame* f) {
    if (f->young) {
        young_frames.erase(std::find(young_frames.begin(), young_frames.end(), f));
        f->young = 0;
    }
    if (f->roomy) {
        roomy_frames.erase(std::find(roomy_frames.begin(), roomy_frames.end(), f));
        f->roomy = 0;
    }
    if (f->prev) f->prev->next = f->next; else memory.first_frame = f->next;
    if (f->next) f->next->prev = f->prev; else memory.last_frame = f->prev;
    if (memory.current_frame == f) memory.current_frame = memory.last_frame;
    unpoison_region(f->data_start(), size_t(f->end - f->data_start()));
}

struct Quarantined {
    void* block;     // as take_os_block returned it
    size_t bytes;    // the OS block's rounded size
    uint32_t round;  // the evacuation that left it
};
constexpr uint32_t QUARANTINE_ROUNDS = 4;
constexpr size_t QUARANTINE_MOST = 64;
std::vector<Quarantined> quarantine;  // oldest first
uint32_t evacuation_round = 0;

uint8_t* os_base(void* block) { return static_cast<uint8_t*>(block) - OS_PREFIX; }

// Under the address sanitizer, poisoned memory reports its reader; elsewhere
// the pages are protected.
bool lock_quarantined(uint8_t* base, size_t bytes) {
#if defined(VYX_ASAN)
    ASAN_POISON_MEMORY_REGION(base, bytes);
    return true;
#else
    return platform::protect_pages(base, bytes, false);
#endif
}

bool unlock_quarantined(const Quarantined& q) {
#if defined(VYX_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(os_base(q.block), q.bytes);
    return true;
#else
    return platform::protect_pages(os_base(q.block), q.bytes, true);
#endif
}

void free_quarantined(const Quarantined& q) {
#if defined(VYX_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(os_base(q.block), q.bytes);
#endif
    if (!platform::free_pages(os_base(q.block), q.bytes)) raise_error(err::internal_wrong_mem);
}

// A quarantined block of `bytes`, readable again, or null. Blocks past their
// quarantine that do not fit go back to the system.
void* take_quarantined(size_t bytes) {
    size_t rounded = round_page(bytes + OS_PREFIX);
    while (!quarantine.empty() && evacuation_round - quarantine.front().round >= QUARANTINE_ROUNDS) {
        Quarantined q = quarantine.front();
        quarantine.erase(quarantine.begin());
        if (q.bytes != rounded) {
            free_quarantined(q);
            continue;
        }
        if (!unlock_quarantined(q)) raise_error(err::internal_wrong_mem);
        memory.os_bytes += q.bytes;
        return q.block;
    }
    return nullptr;
}

}  // namespace

void retire_series_frame(SeriesFrame* f) {
    unlink_series_frame(f);
    uint8_t* base = os_base(f);
    size_t rounded = size_t(*reinterpret_cast<uint64_t*>(base));
    if (quarantine.size() == QUARANTINE_MOST) {
        free_quarantined(quarantine.front());
        quarantine.erase(quarantine.begin());
    }
    if (!lock_quarantined(base, rounded)) raise_error(err::internal_wrong_mem);
    memory.os_bytes -= rounded;
    quarantine.push_back({f, rounded, evacuation_round});
}

void end_evacuation() { evacuation_round++; }

// Frames a compaction emptied wait here, their data poisoned, for the next
// frame of their size: a program that allocates and drops as fast as it goes
// (a word copied out of each line) then runs in pages that are already the
// process's, with no fresh mapping and no page faults. What waits stays under
// SPARE_MOST bytes, about what one collection's allocation needs; the oldest
// go back to the system first.
namespace {

struct Spare {
    void* block;   // as take_os_block returned it
    size_t bytes;  // the OS block's rounded size
};
constexpr size_t SPARE_MOST = 2 * MIN_COLLECTION_DEBT;
std::vector<Spare> spares;  // oldest first
size_t spare_bytes = 0;

void free_spare(const Spare& s) {
    unpoison_region(os_base(s.block), s.bytes);
    if (!platform::free_pages(os_base(s.block), s.bytes)) raise_error(err::internal_wrong_mem);
}

void* take_spare_of(size_t i) {
    Spare s = spares[i];
    spares.erase(spares.begin() + ptrdiff_t(i));
    spare_bytes -= s.bytes;
    unpoison_region(os_base(s.block), s.bytes);
    memory.os_bytes += s.bytes;
    return s.block;
}

void* take_spare(size_t bytes) {
    size_t rounded = round_page(bytes + OS_PREFIX);
    for (size_t i = 0; i < spares.size(); i++)
        if (spares[i].bytes == rounded) return take_spare_of(i);
    return nullptr;
}

// The spare whose OS block lies at `address` when it has `rounded` bytes.
uint8_t* take_spare_at(uintptr_t address, size_t rounded) {
    for (size_t i = 0; i < spares.size(); i++) {
        if (reinterpret_cast<uintptr_t>(os_base(spares[i].block)) != address) continue;
        return spares[i].bytes == rounded ? static_cast<uint8_t*>(take_spare_of(i)) : nullptr;
    }
    return nullptr;
}

void free_spares() {
    for (const Spare& s : spares) free_spare(s);
    spares.clear();
    spare_bytes = 0;
}

}  // namespace

void spare_series_frame(SeriesFrame* f) {
    unlink_series_frame(f);
    uint8_t* base = os_base(f);
    size_t rounded = size_t(*reinterpret_cast<uint64_t*>(base));
    if (rounded > SPARE_MOST) {
        return_os_block(f);
        return;
    }
    while (spare_bytes + rounded > SPARE_MOST) {
        free_spare(spares.front());
        spare_bytes -= spares.front().bytes;
        spares.erase(spares.begin());
    }
    poison_region(f, rounded - OS_PREFIX);  // the block's size, in front, stays readable
    memory.os_bytes -= rounded;
    spare_bytes += rounded;
    spares.push_back({f, rounded});
}

namespace {

// A frame of `a` bytes of data in the block, empty, in the list of frames by
// address.
SeriesFrame* link_series_frame(uint8_t* block, uint32_t a) {
    auto* f = reinterpret_cast<SeriesFrame*>(block);
    f->size = a + uint32_t(sizeof(SeriesFrame));
    f->young = 0;
    f->roomy = 0;
    f->heap = f->data_start();
    f->old_end = f->heap;
    f->end = f->heap + a;
    f->next = f->prev = nullptr;
    poison_region(f->heap, a);
    if (!memory.first_frame) {
        memory.first_frame = memory.current_frame = memory.last_frame = f;
    } else if (f < memory.first_frame) {
        f->next = memory.first_frame;
        memory.first_frame->prev = f;
        memory.first_frame = f;
    } else {
        SeriesFrame* after = memory.first_frame;
        while (after->next && after->next < f) after = after->next;
        f->next = after->next;
        f->prev = after;
        if (after->next) after->next->prev = f; else memory.last_frame = f;
        after->next = f;
    }
    list_if_roomy(f);
    return f;
}

}  // namespace

namespace {
// The block of a new frame of `a` bytes of data: a spare or quarantined one
// of its size when there is one (its pages are the process's already), else
// a fresh one.
uint8_t* frame_block(uint32_t a) {
    // Room for the record and the chunk alignment in front of the data.
    size_t bytes = a + sizeof(SeriesFrame) + 16;
    void* reused = spares.empty() ? nullptr : take_spare(bytes);
    if (!reused && !quarantine.empty()) reused = take_quarantined(bytes);
    return static_cast<uint8_t*>(reused ? reused : take_os_block(bytes));
}
}  // namespace

SeriesFrame* new_series_frame() {
    uint32_t a = memory.next_frame_size;
    if (a < memory.max_frame_size) memory.next_frame_size = 2 * a;
    return link_series_frame(frame_block(a), a);
}

void release_series_frame(SeriesFrame* f) {
    unlink_series_frame(f);
    return_os_block(f);
}

std::vector<SeriesFrame*> roomy_frames;

void list_if_roomy(SeriesFrame* f) {
    if (f->roomy || uint32_t(f->end - f->heap) < FRAME_REUSE_MIN) return;
    f->roomy = 1;
    roomy_frames.push_back(f);
}

void relist_roomy_frames() {
    for (SeriesFrame* f : roomy_frames) f->roomy = 0;
    roomy_frames.clear();
    for (SeriesFrame* f = memory.first_frame; f; f = f->next) list_if_roomy(f);
}

SeriesFrame* find_series_frame_to_reuse(uint32_t chunk) {
    // Frames that filled leave the list as the search passes them.
    size_t keep = 0, n = roomy_frames.size();
    SeriesFrame* found = nullptr;
    size_t i = 0;
    for (; i < n && !found; i++) {
        SeriesFrame* f = roomy_frames[i];
        if (uint32_t(f->end - f->heap) < FRAME_REUSE_MIN) {
            f->roomy = 0;
            continue;
        }
        roomy_frames[keep++] = f;
        if (f->heap + chunk < f->end) found = f;
    }
    if (keep != i) {
        for (; i < n; i++) roomy_frames[keep++] = roomy_frames[i];
        roomy_frames.resize(keep);
    }
    return found;
}

bool collection_due(uint64_t chunk) {
    return memory.allocated_since_collection + chunk >= MIN_COLLECTION_DEBT;
}

bool full_collection_due() {
    uint64_t threshold = memory.live_after_full / 2;
    if (threshold < MIN_COLLECTION_DEBT) threshold = MIN_COLLECTION_DEBT;
    uint64_t grown = memory.live_after_collection > memory.live_after_full
                         ? memory.live_after_collection - memory.live_after_full
                         : 0;
    return grown + memory.allocated_since_collection >= threshold;
}

std::vector<Node> remembered;
std::vector<SeriesFrame*> young_frames;

void remember_write(SeriesBuffer* b) {
    b->flags &= ~series_flag::UNREMEMBERED;
    if (b->node) remembered.push_back(b->node);
}

std::vector<CardSet> card_sets;

namespace {
// Node -> position in card_sets; the last one looked up is kept aside, since
// writes come in runs on one series.
std::unordered_map<Node, uint32_t> card_set_at;
Node last_carded = 0;
uint32_t last_carded_at = 0;
}  // namespace

const CardSet* cards_of(Node n) {
    auto it = card_set_at.find(n);
    return it == card_set_at.end() ? nullptr : &card_sets[it->second];
}

void clear_card_sets() {
    card_sets.clear();
    card_set_at.clear();
    last_carded = 0;
}

void remember_range(SeriesBuffer* b, uint32_t from, uint32_t to) {
    constexpr uint32_t WHOLE = series_flag::CONTEXT_RECORD | series_flag::HASH_INDEX;
    if (b->unit() != 16 || b->size < CARDED_MIN_BYTES || !b->node || (b->flags & WHOLE) || to > b->size) {
        remember_write(b);
        return;
    }
    if (to <= from) return;
    uint32_t at;
    if (b->node == last_carded) {
        at = last_carded_at;
    } else {
        auto [it, fresh] = card_set_at.try_emplace(b->node, uint32_t(card_sets.size()));
        if (fresh) {
            card_sets.push_back(CardSet{b->node, std::vector<uint64_t>(((b->size >> CARD_SHIFT) >> 6) + 1, 0)});
        }
        at = it->second;
        last_carded = b->node;
        last_carded_at = at;
    }
    std::vector<uint64_t>& bits = card_sets[at].dirty;
    if (((to - 1) >> CARD_SHIFT >> 6) >= bits.size()) bits.resize(((b->size >> CARD_SHIFT) >> 6) + 1, 0);
    uint64_t* dirty = bits.data();
    for (uint32_t c = from >> CARD_SHIFT, last = (to - 1) >> CARD_SHIFT; c <= last; c++)
        dirty[c >> 6] |= uint64_t(1) << (c & 63);
}

// ---------------------------------------------------------------- big series

SeriesBuffer* new_big_series(uint64_t chunk) {
    uint8_t* block = static_cast<uint8_t*>(take_os_block(size_t(chunk) + BIG_HEADER));
    static_assert(OS_PREFIX % 8 == 0 && BIG_HEADER % 8 == 4);
    auto* big = reinterpret_cast<BigSeries*>(block);
    big->next = big->prev = nullptr;
    big->size = chunk;
    if (!memory.first_big) {
        memory.first_big = big;
    } else {
        BigSeries* last = memory.first_big;
        while (last->next) last = last->next;
        last->next = big;
    }
    return big->buffer();
}

BigSeries* big_series_of(SeriesBuffer* buffer) {
    return reinterpret_cast<BigSeries*>(reinterpret_cast<uint8_t*>(buffer) - BIG_HEADER);
}

void release_big_series(SeriesBuffer* buffer) {
    BigSeries* big = big_series_of(buffer);
    BigSeries** link = &memory.first_big;
    while (*link && *link != big) link = &(*link)->next;
    if (*link) *link = big->next;
    return_os_block(big);
}

// ---------------------------------------------------------------- buffers

SeriesBuffer* new_series_buffer(uint32_t count, uint32_t unit, int32_t offset) {
    uint64_t bytes = uint64_t(count) * unit;
    if (bytes > 0xFFFFFF00ull) raise_error(err::internal_no_memory);
    uint32_t size = round16(bytes);
    uint64_t chunk = uint64_t(size) + 24;
    SeriesBuffer* b;
    uint32_t big = 0;
    // GC stress: collect before every Nth allocation, so that any buffer
    // address held across an allocation is caught.
    if (collector::stress_every && collector::active && !collector::is_collecting() &&
        ++stress_count >= collector::stress_every) {
        stress_count = 0;
        collector::collect_as_due();
    }
    // Collections are paced by the bytes allocated since the last one: a
    // frame tail too small to reuse must not stand in for room (the heap would
    // grow without a collection ever running), and a heap nearly full of live
    // data must not be collected again for every few kilobytes allocated.
    if (chunk >= memory.max_frame_size) {
        if (collection_due(chunk)) collector::collect_if_active();
        b = new_big_series(chunk);
        big = series_flag::BIG;
    } else {
        SeriesFrame* f = memory.current_frame;
        if (!f || !(f->heap + chunk < f->end)) {
            f = find_series_frame_to_reuse(uint32_t(chunk));
            if (!f && collection_due(chunk) && collector::collect_if_active())
                f = find_series_frame_to_reuse(uint32_t(chunk));
            if (!f) {
                if (chunk >= memory.next_frame_size) memory.next_frame_size = memory.max_frame_size;
                f = new_series_frame();
            }
            memory.current_frame = f;
        }
        if (!f->young) [[unlikely]] {
            f->young = 1;
            young_frames.push_back(f);
        }
        b = reinterpret_cast<SeriesBuffer*>(f->heap);
        f->heap += chunk;
        unpoison_region(b, size_t(chunk));
    }
    memory.allocated_since_collection += chunk;
    b->size = size;
    b->node = 0;
    b->flags = unit | series_flag::IN_USE | series_flag::FRESH | big;
    if (offset == -1) {
        offset = int32_t(size) >> 1;
        b->flags |= series_flag::MIDDLE;
    }
    b->offset = b->tail = uint32_t(offset);
    return b;
}

Node new_series(uint32_t count, uint32_t unit, int32_t offset) {
    SeriesBuffer* b = new_series_buffer(count, unit, offset);
    // take_node never allocates series, so the buffer stays where it is.
    Node n = take_node();
    set_node_buffer(n, b);
    b->node = n;
    return n;
}

Node new_cell_series(uint32_t n) { return new_series(n, 16, 0); }

Node new_byte_series(uint32_t n) { return new_series(n ? n : 16, 1, 0); }

Node new_char_series(uint32_t n, uint32_t unit) {
    if (n == 0) n = 16 >> (unit >> 1);
    return new_series(n, unit, 0);
}

Node new_series_outside_gc(uint32_t count, uint32_t unit, int32_t offset) {
    uint32_t size = round16(uint64_t(count) * unit);
    // Header at base + 4 so the data behind it is 8-byte aligned.
    void* raw = nullptr;
    if (posix_memalign(&raw, 16, size_t(size) + 24) != 0 || !raw) fatal_error(FATAL_NO_MEMORY);
    outside_blocks.push_back(OutsideBlock{raw, size_t(size) + 24});
    auto* b = reinterpret_cast<SeriesBuffer*>(static_cast<uint8_t*>(raw) + 4);
    b->size = size;
    // Never collected, so never young: writes to it are remembered.
    b->flags = unit | series_flag::IN_USE | series_flag::FRESH | series_flag::OUTSIDE_GC | series_flag::GENERATION;
    if (offset == -1) {
        offset = int32_t(size) >> 1;
        b->flags |= series_flag::MIDDLE;
    }
    b->offset = b->tail = uint32_t(offset);
    Node n = take_node();
    set_node_buffer(n, b);
    b->node = n;
    return n;
}

void set_series_flags(Node node, uint32_t bits) { node_buffer(node)->flags |= bits; }

// ---------------------------------------------------------------- growth

namespace {

// Makes the larger buffer and moves the node over to it. Returns the new buffer
// and, through `old_out`, the old one as it is after any collection the
// allocation ran.
SeriesBuffer* regrow(SeriesBuffer* buffer, int64_t size, SeriesBuffer** old_out) {
    if (size == 0) {
        size = int64_t(buffer->size) * 2;
        // An empty buffer still grows: to one element at least.
        if (size == 0) size = buffer->unit() > 16 ? buffer->unit() : 16;
    }
    if (size < 1) raise_error(err::internal_no_memory);
    uint32_t unit = buffer->unit();
    Node node = buffer->node;
    uint64_t count = (uint64_t(size) + unit - 1) / unit;
    if (count > 0xFFFFFFFFull) raise_error(err::internal_no_memory);
    // The series being grown survives the collection the allocation may run
    // even when its caller holds it only through the buffer it passed in.
    Cell pin{uint32_t(unit == 16 ? TYPE_BLOCK : TYPE_BINARY), 0, node, 0};
    collector::Root keep(&pin);
    SeriesBuffer* nb = new_series_buffer(uint32_t(count), unit, 0);
    SeriesBuffer* old = node ? node_buffer(node) : buffer;
    uint32_t big = nb->flags & series_flag::BIG;
    // The new buffer lives in a frame (or an OS block of its own) whatever the
    // old one came from, so it moves like any other.
    nb->flags = ((old->flags & ~(series_flag::BIG | series_flag::OUTSIDE_GC | series_flag::GENERATION)) | big) &
                ~series_flag::MIDDLE;
    if (old->flags & series_flag::OLD) nb->flags |= series_flag::GROWN_OLD;
    nb->node = node;
    // An old series' cells are named from old buffers no minor collection
    // scans: its young buffer is kept through the remembered set.
    if (node && (old->flags & series_flag::OLD)) remembered.push_back(node);
    nb->tail = nb->offset + (old->tail - old->offset);
    if (node) {
        set_node_buffer(node, nb);
        buffers_moved++;
    }
    old->node = 0;
    old->flags &= ~series_flag::IN_USE;
    if (old_out) *old_out = old;
    return nb;
}

}  // namespace

SeriesBuffer* grow_series_buffer(SeriesBuffer* buffer, int64_t size) { return regrow(buffer, size, nullptr); }

SeriesBuffer* grow_series(SeriesBuffer* buffer, int64_t size) {
    SeriesBuffer* old;
    SeriesBuffer* nb = regrow(buffer, size, &old);
    uint32_t n = old->size - old->offset;
    if (n > nb->size) n = nb->size;
    std::memcpy(nb->head(), old->head(), n);
    retire_buffer(old);
    return nb;
}

SeriesBuffer* grow_series_unfilled(SeriesBuffer* buffer, int64_t size, SeriesBuffer** old) {
    return regrow(buffer, size, old);
}

void retire_buffer(SeriesBuffer* old) {
    // The old data is garbage from here on; a pointer still aimed at it is a bug.
    if (old->flags & series_flag::OUTSIDE_GC) {
        // A heap block no collection would ever give back.
        void* raw = reinterpret_cast<uint8_t*>(old) - 4;
        for (size_t i = 0; i < outside_blocks.size(); i++)
            if (outside_blocks[i].raw == raw) {
                std::free(raw);
                outside_blocks.erase(outside_blocks.begin() + long(i));
                break;
            }
    } else if (!(old->flags & series_flag::BIG)) {
        poison_region(old->data(), old->size);
    }
}

SeriesBuffer* grow_series_filled(SeriesBuffer* buffer, int64_t size, uint8_t byte) {
    uint32_t old_size = buffer->size;
    SeriesBuffer* nb = grow_series(buffer, size);
    if (nb->size > old_size) std::memset(nb->head() + old_size, byte, nb->size - old_size);
    return nb;
}

Node duplicate_series(SeriesBuffer* buffer) {
    Node src = buffer->node;
    uint32_t size = buffer->size;
    Cell pin{uint32_t(buffer->unit() == 16 ? TYPE_BLOCK : TYPE_BINARY), 0, src, 0};
    collector::Root keep(&pin);
    Node n = new_byte_series(size);
    SeriesBuffer* from = src ? node_buffer(src) : buffer;
    SeriesBuffer* to = node_buffer(n);
    to->flags = (from->flags & ~(series_flag::BIG | series_flag::AGE)) | (to->flags & series_flag::BIG);
    to->offset = from->offset;
    to->tail = from->tail;
    std::memcpy(to->data(), from->data(), size);
    return n;
}

// ---------------------------------------------------------------- tails

Cell* append_cell_to_buffer(SeriesBuffer*& buffer) {
    if (buffer->tail + 16 > buffer->size) buffer = grow_series(buffer, 0);
    Cell* c = reinterpret_cast<Cell*>(buffer->data_range(buffer->tail, buffer->tail + 16) + buffer->tail);
    c->header = TYPE_UNSET;
    buffer->tail += 16;
    return c;
}

uint8_t* reserve_tail_bytes(SeriesBuffer*& buffer, uint32_t n) {
    if (uint64_t(buffer->tail) + n > buffer->size) {
        int64_t want = buffer->size < n ? int64_t(n) * 2 : int64_t(buffer->size) * 2;
        buffer = grow_series(buffer, want);
    }
    uint8_t* at = buffer->tail_ptr();
    buffer->tail += n;
    return at;
}

// ---------------------------------------------------------------- heap images

void release_every_buffer() {
    // The frames wait as spares: the image's first frames take their pages,
    // already the process's, instead of fresh ones.
    while (memory.first_frame) spare_series_frame(memory.first_frame);
    while (memory.first_big) release_big_series(memory.first_big->buffer());
    for (const OutsideBlock& b : outside_blocks) std::free(b.raw);
    outside_blocks.clear();
    remembered.clear();
    clear_card_sets();
    memory.allocated_since_collection = 0;
    memory.next_frame_size = memory.initial_frame_size;
    buffers_moved++;
}

namespace {
// A frame of `a` bytes of data in the block whose first `used` bytes hold
// buffers (copied from `chunks`, or already there when it is null), all old.
SeriesFrame* frame_holding(uint8_t* block, uint32_t a, const uint8_t* chunks, uint32_t used) {
    SeriesFrame* f = link_series_frame(block, a);
    unpoison_region(f->heap, used);
    if (chunks) std::memcpy(f->heap, chunks, used);
    f->heap += used;
    f->old_end = f->heap;
    if (f->roomy && uint32_t(f->end - f->heap) < FRAME_REUSE_MIN) {
        roomy_frames.erase(std::find(roomy_frames.begin(), roomy_frames.end(), f));
        f->roomy = 0;
    }
    memory.current_frame = f;
    return f;
}
}  // namespace

SeriesFrame* new_series_frame_holding(const uint8_t* chunks, uint32_t bytes) {
    // The size a new frame has (1 MB, then 2 MB), or more when the buffers
    // need it; what they leave is room.
    uint32_t a = memory.next_frame_size;
    if (a < memory.max_frame_size) memory.next_frame_size = 2 * a;
    if (a < bytes) a = memory.max_frame_size;
    return frame_holding(frame_block(a), a, chunks, bytes);
}

SeriesFrame* new_series_frame_placed(uintptr_t address, uint32_t bytes) {
    uint32_t a = memory.next_frame_size;
    uint32_t size = a < bytes ? memory.max_frame_size : a;
    // As frame_block and take_os_block size a new frame's block.
    size_t rounded = round_page(size + sizeof(SeriesFrame) + 16 + OS_PREFIX);
    uint8_t* block = take_spare_at(address, rounded);
    if (!block) {
        void* p = platform::alloc_pages_at(reinterpret_cast<void*>(address), rounded);
        if (!p) return nullptr;
        memory.os_bytes += rounded;
        memory.os_blocks_taken++;
        *static_cast<uint64_t*>(p) = rounded;
        block = static_cast<uint8_t*>(p) + OS_PREFIX;
    }
    if (a < memory.max_frame_size) memory.next_frame_size = 2 * a;
    return frame_holding(block, size, nullptr, bytes);
}

SeriesBuffer* new_big_series_holding(const uint8_t* chunk, uint32_t bytes) {
    SeriesBuffer* b = new_big_series(bytes);
    std::memcpy(b, chunk, bytes);
    return b;
}

NodeAdoption::NodeAdoption(Node highest) {
    for (uint32_t k = 0; uint64_t(k) * NODES_PER_FRAME < highest; k++)
        if (k >= memory.node_frame_count || !memory.node_frames[k].live) add_node_frame();
    // Every node of a live frame is taken, less those threaded as free or
    // left untouched. Slots above the highest that were written before
    // (nodes the process had taken) are cleared: those the image holds and
    // those below it are written by the pass.
    for (uint32_t k = 0; k < memory.node_frame_count; k++) {
        NodeFrame& f = memory.node_frames[k];
        if (f.live) {
            Node from = std::max<Node>(f.first_id(), highest + 1);
            Node written = f.first_id() + NODES_PER_FRAME - f.untouched;
            if (written > from) std::memset(&node_slots[from], 0, sizeof(uintptr_t) * (written - from));
        }
        f.free_head = 0;
        f.untouched = 0;
        f.used = f.live ? NODES_PER_FRAME : 0;
    }
}

// Threads every node from `next` up to `end` (not included) into its frame's
// free list, in order: the list's head is its frame's lowest free node.
void NodeAdoption::free_up_to(uint64_t end) {
    while (next < end) {
        uint32_t k = uint32_t((next - 1) / NODES_PER_FRAME);
        if (k >= memory.node_frame_count) return;
        NodeFrame& f = memory.node_frames[k];
        Node frame_end = f.first_id() + NODES_PER_FRAME;
        if (!f.live) {
            next = frame_end;
            continue;
        }
        if (k != frame) {
            frame = k;
            tail = 0;
        }
        Node stop = end < frame_end ? Node(end) : frame_end;
        if (next < stop) {
            if (tail) node_slots[tail] = free_link(Node(next));
            else f.free_head = next;
            for (Node n = Node(next); n + 1 < stop; n++) node_slots[n] = free_link(n + 1);
            f.used -= stop - Node(next);
            tail = stop - 1;
            node_slots[tail] = 0;
            next = stop;
        }
    }
}

void NodeAdoption::threaded(uint32_t frame_index, Node head, uint32_t free) {
    NodeFrame& f = memory.node_frames[frame_index];
    f.free_head = head;
    f.used -= free;
}

void NodeAdoption::finish() {
    // The rest of the highest node's frame and every frame above it: untouched.
    uint64_t limit = uint64_t(memory.node_frame_count) * NODES_PER_FRAME + 1;
    for (uint32_t k = uint32_t((next - 1) / NODES_PER_FRAME); k < memory.node_frame_count; k++) {
        NodeFrame& f = memory.node_frames[k];
        if (!f.live) continue;
        Node from = next > f.first_id() ? next : f.first_id();
        f.untouched = f.first_id() + NODES_PER_FRAME - from;
        f.used -= f.untouched;
    }
    next = Node(limit);
    for (uint32_t k = 0; k < memory.node_frame_count; k++) memory.node_frames[k].used_at_last = memory.node_frames[k].used;
    memory.current_node_frame = memory.first_node_frame;
}

// ---------------------------------------------------------------- tear-down

void free_all_frames() {
    if (!ready) return;
    // Every node and the value stack may come back elsewhere.
    buffers_moved++;
    for (int32_t i = memory.first_node_frame; i >= 0;) {
        int32_t next = memory.node_frames[i].next;
        release_node_frame(i);
        i = next;
    }
    while (memory.first_frame) release_series_frame(memory.first_frame);
    while (memory.first_big) release_big_series(memory.first_big->buffer());
    for (const Quarantined& q : quarantine) free_quarantined(q);
    quarantine.clear();
    free_spares();
    for (const OutsideBlock& b : outside_blocks) std::free(b.raw);
    outside_blocks.clear();
    std::free(memory.node_frames);
    memory.node_frames = nullptr;
    node_frame_room = 0;
    ready = false;
}

}  // namespace vyx
