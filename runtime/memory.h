// Memory manager: nodes and series buffers.
//
// Every series keeps its data in a SeriesBuffer; values refer to a buffer only
// through a 32-bit node id. Node slots are 8 bytes (the buffer's address) in one
// reserved virtual area, so node_buffer(id) is a single load and node 0 is null.
// Buffers live in series frames taken from the OS (1 MB, then 2 MB), or, from
// 2 MB up, each in an OS block of its own (a big series).
//
// Buffers move: the collector compacts frames and growth replaces a buffer by a
// larger one. Never keep a SeriesBuffer* or a pointer into its data across a call
// that may allocate; re-read it through the node. Code never frees a series.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/cell.h"
#include "runtime/platform/pages.h"

namespace vyx {

using Node = uint32_t;

namespace series_flag {
constexpr uint32_t UNIT_MASK = 0x1F;         // bytes per element: 1, 2, 4 or 16
// What a buffer is, for the collector's checks: a value that names a context
// or a hash index must name a buffer that says it is one.
constexpr uint32_t CONTEXT_RECORD = 0x40;    // the two-cell record of a context
constexpr uint32_t HASH_INDEX = 0x80;        // the header of a hash index
constexpr uint32_t LIBRARY = 0x200;          // library source: behaves as compiled code
constexpr uint32_t COMPLEMENTED = 0x00080000; // bitset: complemented
// The interpreter keeps a decoded form of these cells. Every writable access
// to the buffer clears it (see SeriesBuffer), so a decoded form never outlives
// a change to the code it was made from.
constexpr uint32_t DECODED = 0x00040000;
// The collector found no cell here whose type may hold a reference (all
// integers, chars, floats ...), so later collections mark the buffer without
// scanning it. Cleared with DECODED by every writable access, so a cell that
// may name a series never sits in a buffer that still has it.
constexpr uint32_t NO_REFERENCES = 0x00000400;
// A compiled body keeps what it read of these cells (where a name stands
// among records) while nothing has written to them: cleared, like DECODED,
// by every writable access. Only that body sets it.
constexpr uint32_t READ_KEPT = 0x02000000;
// What a writable access clears.
constexpr uint32_t CLEARED_BY_WRITES = DECODED | NO_REFERENCES | READ_KEPT;
// The buffer survived a collection (or lives outside the frames): a minor
// collection takes it as live and does not scan it. Every collection makes
// the buffers it keeps old.
constexpr uint32_t OLD = 0x00200000;
// An old buffer not in the remembered set: the first writable access after
// a collection clears it and remembers the node (see remember_write), so a
// minor collection scans every old buffer that may have been given a
// reference to a young one since the last collection.
constexpr uint32_t UNREMEMBERED = 0x00400000;
constexpr uint32_t GENERATION = OLD | UNREMEMBERED;
// A young buffer of an old series (it grew since the last collection): old
// buffers may name it, and its node is in the remembered set.
constexpr uint32_t GROWN_OLD = 0x00800000;
// What a copy of a buffer's flags leaves out.
constexpr uint32_t AGE = GENERATION | GROWN_OLD;
// The cells are decoded inside another block's form (a paren, a branch), which
// relies on them as that block's own.
constexpr uint32_t INLINED = 0x00000800;
constexpr uint32_t OWNED = 0x00020000;       // an object watches this series
constexpr uint32_t OUTSIDE_GC = 0x00100000;  // from the process heap: never moves, never reclaimed
constexpr uint32_t BIG = 0x01000000;         // has an OS block of its own
constexpr uint32_t MARK = 0x08000000;        // collector mark
constexpr uint32_t MIDDLE = 0x10000000;      // head placed mid-buffer
constexpr uint32_t FRESH = 0x20000000;       // set on every new buffer
constexpr uint32_t IN_USE = 0x80000000;      // cleared on a buffer left behind by growth
}  // namespace series_flag

// The 20-byte header in front of every series' data. `offset` (the head) and
// `tail` (just past the content) are byte offsets from the start of the data area.
// The data area is 8-byte aligned, `size` bytes (a multiple of 16), followed by
// 4 spare bytes.
struct SeriesBuffer;
// The write barrier's slow path: the old buffer joins the remembered set.
void remember_write(SeriesBuffer* b);
// The same for a write that says where it lands: the bytes [from, to) of the
// data area. A big old cell series remembers only the cards the range
// touches (see CARD_SHIFT); any other buffer is remembered whole.
void remember_range(SeriesBuffer* b, uint32_t from, uint32_t to);

struct SeriesBuffer {
    uint32_t flags;
    uint32_t node;
    uint32_t size;
    uint32_t offset;
    uint32_t tail;

    // Writable access. Each of these clears DECODED and NO_REFERENCES: whoever
    // takes a pointer it may write through tells the interpreter and the
    // collector that the cells may change.
    uint8_t* data() {
        if (flags & series_flag::UNREMEMBERED) [[unlikely]] remember_write(this);
        flags &= ~series_flag::CLEARED_BY_WRITES;
        return base();
    }
    // Writable access to the bytes [from, to) of the data area only (offsets
    // from its start): the caller writes nowhere else through the pointer.
    uint8_t* data_range(uint32_t from, uint32_t to) {
        if (flags & series_flag::UNREMEMBERED) [[unlikely]] remember_range(this, from, to);
        flags &= ~series_flag::CLEARED_BY_WRITES;
        return base();
    }
    // Writable access to `count` cells from cell `first` (counted from the
    // head), and to nothing else.
    Cell* cells_for_write(uint32_t first, uint32_t count) {
        uint32_t from = offset + (first << 4);
        return reinterpret_cast<Cell*>(data_range(from, from + (count << 4)) + from);
    }
    uint8_t* head() { return data() + offset; }
    uint8_t* tail_ptr() { return data() + tail; }
    uint8_t* end() { return data() + size; }
    Cell* cell_head() { return reinterpret_cast<Cell*>(head()); }
    Cell* cell_tail() { return reinterpret_cast<Cell*>(tail_ptr()); }
    // Read-only access, which leaves DECODED alone.
    const uint8_t* read_data() const { return base(); }
    const uint8_t* read_head() const { return base() + offset; }
    const Cell* read_cells() const { return reinterpret_cast<const Cell*>(base() + offset); }
    const Cell* read_cells_tail() const { return reinterpret_cast<const Cell*>(base() + tail); }
    // The interpreter's own access to code: its only writes (a word's
    // remembered value index) never change what the code means, nor the
    // type of a cell.
    Cell* code_cells() { return reinterpret_cast<Cell*>(base() + offset); }
    // Writable access to a runtime record no code is decoded from (a
    // context's two cells, rewritten at every call of a function). It may
    // name a series, so it is remembered like any other write.
    Cell* record_cells() {
        if (flags & series_flag::UNREMEMBERED) [[unlikely]] remember_write(this);
        return reinterpret_cast<Cell*>(base() + offset);
    }
    uint32_t unit() const { return flags & series_flag::UNIT_MASK; }
    // Elements from head to tail.
    uint32_t length() const { return (tail - offset) / unit(); }

private:
    uint8_t* base() const { return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(this)) + sizeof(SeriesBuffer); }
};
static_assert(sizeof(SeriesBuffer) == 20);

// A series frame: the OS block holds this record, then buffers one after another.
struct SeriesFrame {
    SeriesFrame* next;  // address order
    SeriesFrame* prev;
    uint32_t size;      // data size + header
    uint16_t young;     // allocated into since the last collection: in young_frames
    uint16_t roomy;     // in roomy_frames
    uint8_t* heap;      // where the next buffer goes
    uint8_t* end;       // just past the data area
    uint8_t* old_end;   // below: buffers that survived a collection; above: young ones
    uint8_t* data_start() const;
};

// A big series: OS block with this record in front of the chunk.
struct BigSeries {
    BigSeries* next;
    BigSeries* prev;  // stays null: the list is singly linked
    uint64_t size;    // chunk size
    SeriesBuffer* buffer();
};

// Node frames are bookkept in a side table; frame k serves node ids
// 1 + k*capacity .. (k+1)*capacity.
struct NodeFrame {
    int32_t next, prev;       // indexes in the side table, -1 for none (list in append order)
    uint32_t capacity;        // always NODES_PER_FRAME
    Node free_head;           // first free node id, 0 for none
    uint32_t untouched;       // free nodes at the frame's end never used: off the list, their slots still 0
    uint32_t used;
    uint32_t stamp;           // collection counter when made
    uint32_t used_at_last;    // used after the previous collection
    uint32_t history;         // bit per collection, newest in bit 0: 1 when used did not change
    uint32_t released;        // 1 once emptied by moving its nodes elsewhere
    bool live;                // slot of the side table in use
    Node first_id() const;
};

constexpr uint32_t NODES_PER_FRAME = 10000;
constexpr uint32_t MAX_NODE_FRAMES = 16384;  // 163,840,000 nodes
constexpr uint32_t INITIAL_FRAME_SIZE = 1048576;
constexpr uint32_t MAX_FRAME_SIZE = 2097152;  // also the big-series threshold
constexpr uint32_t FRAME_REUSE_MIN = 52428;   // a frame with less room than this is not reused
// Allocation collects once this many bytes were allocated since the last
// collection (a minor collection, mostly: see full_collection_due).
constexpr uint64_t MIN_COLLECTION_DEBT = 2 * uint64_t(MAX_FRAME_SIZE);
constexpr size_t PAGE_SIZE = platform::PAGE;

struct MemoryRecord {
    uint64_t os_bytes;           // bytes of OS blocks taken, less those returned
    uint64_t os_blocks_taken;    // OS blocks mapped since start-up
    int32_t first_node_frame, last_node_frame, current_node_frame;
    SeriesFrame* first_frame;
    SeriesFrame* current_frame;
    SeriesFrame* last_frame;
    uint32_t initial_frame_size;
    uint32_t next_frame_size;
    uint32_t max_frame_size;
    BigSeries* first_big;
    NodeFrame* node_frames;       // side table of up to MAX_NODE_FRAMES records (grows; index, never keep a pointer)
    uint32_t node_frame_count;    // table entries ever used (live or not)
    uint64_t allocated_since_collection;  // chunk bytes handed out since the last collection
    uint64_t live_after_collection;       // frame and big-series bytes the last collection left
    uint64_t live_after_full;             // the same, as the last full collection left them
};

// The remembered set: nodes of old buffers written since the last collection,
// and of old series that grew into a young buffer. A minor collection scans
// them as roots and empties the set.
extern std::vector<Node> remembered;

// The frames allocated into since the last collection, which a minor
// collection compacts: the others hold only old buffers. A frame joins at
// its first allocation and leaves when it is given back.
extern std::vector<SeriesFrame*> young_frames;

// The frames that may have room to reuse: every frame with FRAME_REUSE_MIN
// bytes or more free is on it (a frame only gains room by a compaction, which
// lists it again, or by being new). The search for room drops those that
// have filled, so it does not walk the whole heap's frames each time the
// current one is full.
extern std::vector<SeriesFrame*> roomy_frames;
void list_if_roomy(SeriesFrame* frame);
// After a full compaction: the list made anew from every frame.
void relist_roomy_frames();

// Card marking. A write into a big old cell series that says where it lands
// (data_range) leaves the buffer out of the remembered set and dirties the
// cards it touches: a minor collection scans only those cells of it, so a
// loop writing into a block of a million cells costs each collection what it
// wrote, not the block. A card is 1 << CARD_SHIFT bytes of the data area
// (128 cells), counted from the data start, which does not move while the
// buffer is old; a buffer smaller than CARDED_MIN_BYTES is remembered whole.
constexpr uint32_t CARD_SHIFT = 11;
constexpr uint32_t CARDED_MIN_BYTES = 8u << CARD_SHIFT;
struct CardSet {
    Node node;
    std::vector<uint64_t> dirty;  // bit c: card c holds a written cell
    bool is_dirty(uint32_t card) const {
        return card / 64 < dirty.size() && (dirty[card / 64] >> (card % 64) & 1);
    }
};
// The card sets written since the last collection, in the order they were
// first written; every collection empties the list.
extern std::vector<CardSet> card_sets;
// The card set of a node, or null.
const CardSet* cards_of(Node n);
void clear_card_sets();

extern MemoryRecord memory;
// slot(id) = node_slots[id]: buffer address, or next free id. Node ids are
// 1-based: slot 0 stays null.
constexpr size_t NODE_SLOT_COUNT = size_t(MAX_NODE_FRAMES) * NODES_PER_FRAME + 512;
#if defined(__SANITIZE_ADDRESS__) || defined(VYX_MAPPED_NODE_TABLE)
// Under the address sanitizer the table is mapped at start-up: its leak check
// reads every global at exit, and a 1.3 GB one would slow every run. So it is
// in a build for callgrind (VYX_MAPPED_NODE_TABLE), which cannot read the
// symbols of an executable whose zero-filled data is that large.
#define VYX_NODE_TABLE_MAPPED 1
extern uintptr_t* node_slots;
#else
extern uintptr_t node_slots[NODE_SLOT_COUNT];
#endif

// A free node's slot holds the next free id tagged in its low bit, never a
// number that could be a buffer's address: buffers lie on even addresses, and
// those of the library image the executable carries lie in its own data, below
// the largest id.
inline uintptr_t free_link(Node next) { return next ? (uintptr_t(next) << 1) | 1 : 0; }
inline Node next_free(uintptr_t slot) { return Node(slot >> 1); }
inline bool holds_buffer(uintptr_t slot) { return slot != 0 && !(slot & 1); }

inline SeriesBuffer* node_buffer(Node n) { return reinterpret_cast<SeriesBuffer*>(node_slots[n]); }
inline void set_node_buffer(Node n, SeriesBuffer* b) { node_slots[n] = reinterpret_cast<uintptr_t>(b); }

// Counts the events after which a buffer address read earlier may be wrong:
// a series moved to a new buffer (grown) and a collection (which moves
// buffers and frees nodes for reuse). An address kept with the count it was
// read at holds while the count is unchanged.
extern uint64_t buffers_moved;

// Counts the writes that replaced a callable (a function, native, action,
// operator or routine) or an object in a context's value cell. A decoded
// step that found its callee's word still holding the value it was decoded
// with (a path's head its object, the field its callee) relies on it
// without reading it again while the count is unchanged: every write into a
// context's value cell goes through replacing_value first. A count that
// starts at 1 is never 0, which a step that never found its word holds.
// When it comes round to 0 it starts again at 1 and `callees_wrapped` makes
// every step forget the count it kept, so no old count can match anew.
extern uint32_t callees_replaced;
extern void (*callees_wrapped)();
[[gnu::noinline, gnu::cold]] void restart_callees_count();
inline void count_callee_replaced() {
    if (++callees_replaced == 0) [[unlikely]]
        restart_callees_count();
}
inline void replacing_value(const Cell* slot) {
    constexpr uint64_t relied_on = uint64_t(1) << TYPE_NATIVE | uint64_t(1) << TYPE_ACTION |
                                   uint64_t(1) << TYPE_OP | uint64_t(1) << TYPE_FUNCTION |
                                   uint64_t(1) << TYPE_ROUTINE | uint64_t(1) << TYPE_OBJECT;
    if (relied_on >> (slot->header & 63) & 1 && (slot->header & 0xC0) == 0) count_callee_replaced();
}

// Where the values of a context begin (its series', or the running call's
// cells on the value stack), for the contexts last read, by context node:
// reached through two buffers otherwise. An entry holds while buffers_moved
// is what it was when the entry was made; whatever points a context that
// runs on the stack elsewhere forgets (or renews) its entry.
struct KnownValues {
    Node context;     // 0: no entry
    uint32_t object;  // an object's context (its fields are set by the general road)
    uint64_t moved;
    Cell* values;
};
constexpr uint32_t KNOWN_VALUES = 256;
extern KnownValues known_values[KNOWN_VALUES];
inline KnownValues& known_values_of(Node ctx) { return known_values[ctx & (KNOWN_VALUES - 1)]; }
inline void know_values(Node ctx, Cell* values, bool object = false) {
    known_values_of(ctx) = KnownValues{ctx, object, buffers_moved, values};
}
inline void forget_values(Node ctx) { known_values_of(ctx).context = 0; }

// Set-up and tear-down. init_memory is idempotent after free_all_frames.
void init_memory();
void free_all_frames();
bool memory_ready();

// OS blocks: size prefix included in the count; returns the address behind it.
void* take_os_block(size_t size, bool executable = false);
void return_os_block(void* address);

// Nodes.
int32_t new_node_frame(uint32_t n);
void release_node_frame(int32_t frame);
Node take_node();
void return_node(Node node);
int32_t node_frame_of(Node node);
void review_node_frames();  // run by the collector at the end of every collection

// Series frames.
SeriesFrame* new_series_frame();
void release_series_frame(SeriesFrame* frame);
// A frame a compaction emptied: kept, unreadable, for the next new frame of
// its size while few enough wait (see memory.cpp); else released.
void spare_series_frame(SeriesFrame* frame);
// Evacuation: a frame emptied by it is set aside unreadable for a few
// evacuations (end_evacuation closes each) before a new frame reuses it.
void retire_series_frame(SeriesFrame* frame);
void end_evacuation();
// The first frame with room for the chunk and at least FRAME_REUSE_MIN bytes free.
SeriesFrame* find_series_frame_to_reuse(uint32_t chunk);
// Whether allocating `chunk` more bytes should run a collection first (when
// the collector is active): one per MIN_COLLECTION_DEBT bytes allocated.
bool collection_due(uint64_t chunk);
// Whether that collection should be a full one: the old buffers grew by half
// the live heap the last full collection left (MIN_COLLECTION_DEBT at least)
// since it ran. Otherwise a minor collection does.
bool full_collection_due();

// Buffers. offset: the head's distance in bytes from the data start, or -1 for
// the middle of the data area.
SeriesBuffer* new_series_buffer(uint32_t count, uint32_t unit, int32_t offset);
Node new_series(uint32_t count, uint32_t unit, int32_t offset);
Node new_cell_series(uint32_t n);
Node new_byte_series(uint32_t n);
Node new_char_series(uint32_t n, uint32_t unit);
Node new_series_outside_gc(uint32_t count, uint32_t unit, int32_t offset);
void set_series_flags(Node node, uint32_t bits);

// Growth. `size` is the new data size in bytes; 0 means twice the current size
// (at least one element when the buffer is empty).
SeriesBuffer* grow_series_buffer(SeriesBuffer* buffer, int64_t size);
SeriesBuffer* grow_series(SeriesBuffer* buffer, int64_t size);
SeriesBuffer* grow_series_filled(SeriesBuffer* buffer, int64_t size, uint8_t byte);
// Growth whose caller writes the new data itself, from the old: the node's
// new buffer (its tail as before, its data unwritten) and, in `old`, the
// buffer it had, readable until the next allocation; retire_buffer(old)
// then ends it as grow_series does once it has copied.
SeriesBuffer* grow_series_unfilled(SeriesBuffer* buffer, int64_t size, SeriesBuffer** old);
void retire_buffer(SeriesBuffer* old);
Node duplicate_series(SeriesBuffer* buffer);

// Big series.
SeriesBuffer* new_big_series(uint64_t chunk);
void release_big_series(SeriesBuffer* buffer);
BigSeries* big_series_of(SeriesBuffer* buffer);

// Tail helpers (cell helpers): may grow, so the returned address is the only valid one.
Cell* append_cell_to_buffer(SeriesBuffer*& buffer);
uint8_t* reserve_tail_bytes(SeriesBuffer*& buffer, uint32_t n);

// Taking a whole heap in from an image (runtime/heap_image.h). Every buffer
// of the heap goes: its series frames, big series and the blocks outside the
// frames; every node slot is cleared.
void release_every_buffer();
// A new frame holding `bytes` (up to MAX_FRAME_SIZE) of buffers laid out one
// after another as a frame holds them (each chunk naming its node), copied
// from `chunks`, or to be copied there by the caller when it is null (they
// end where the frame's old buffers end); the rest of it is room. The nodes
// are the caller's to point at them.
SeriesFrame* new_series_frame_holding(const uint8_t* chunks, uint32_t bytes);
// The same, to be copied there by the caller, with the frame's OS block at
// `address` (see platform::alloc_pages_at), so that the buffers' addresses
// are known before it is made; null when the block cannot lie there (the
// frame is then not made).
SeriesFrame* new_series_frame_placed(uintptr_t address, uint32_t bytes);
// A big series holding a copy of one such chunk of `bytes`.
SeriesBuffer* new_big_series_holding(const uint8_t* chunk, uint32_t bytes);
// Every node of a heap taken in from an image, in increasing order, and
// then the free ones: the node frames up to the one of `highest` are made,
// each node taken gets its buffer, and every other node below the highest
// is threaded into its frame's free list (lowest first); those above it are
// left untouched. One pass over the slots up to the highest.
class NodeAdoption {
public:
    explicit NodeAdoption(Node highest);
    // `n` above every node taken before, inside the frames.
    void take(Node n, SeriesBuffer* b) {
        if (n != next) free_up_to(n);
        node_slots[n] = reinterpret_cast<uintptr_t>(b);
        next = n + 1;
    }
    // Or the slots written by the caller up to `highest` (its buffer, or
    // its free list's link): each frame's free list told, then the end.
    void threaded(uint32_t frame_index, Node head, uint32_t free);
    void taken_to(Node highest) { next = highest + 1; }
    void finish();

private:
    void free_up_to(uint64_t end);
    Node next = 1;
    Node tail = 0;
    uint32_t frame = ~0u;
};

// Bytes of the runtime's own heap blocks kept outside the frames (the root
// block, the stacks ...), each counted with a 16-byte tracking header.
uint64_t runtime_heap_bytes();

// Debug poisoning of memory that no live buffer occupies: free frame tails,
// buffers left behind by growth. With AddressSanitizer the region is poisoned
// (any access is reported); in GC-stress builds without it the data is
// overwritten with 0xDB; otherwise nothing happens. The allocator unpoisons
// a chunk before handing it out.
void poison_region(void* address, size_t bytes);
void unpoison_region(void* address, size_t bytes);

// Rounds up to the next multiple of 16.
inline uint32_t round16(uint64_t n) { return uint32_t((n + 15) & ~uint64_t(15)); }

}  // namespace vyx
