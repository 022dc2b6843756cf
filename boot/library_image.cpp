#include "boot/library_image.h"

#include "boot/init.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/routine_table.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/native_table.h"
#include "evaluator/natives.h"
#include "runtime/collector.h"
#include "runtime/handles.h"
#include "runtime/heap_image.h"
#include "runtime/platform/pages.h"
#include "runtime/stack.h"

namespace vyx::library_image {

namespace {

constexpr char MAGIC[8] = {'V', 'Y', 'X', 'B', 'O', 'O', 'T', 0};
constexpr uint32_t VERSION = 3;

// What the runtime's initialisation had made, as far as an image relies on
// it: the nodes and symbols it numbered, the words of the global context, the
// routines (their code indexes follow their names) and the natives.
struct Fingerprint {
    uint32_t symbols = 0;
    uint32_t nodes = 0;
    uint32_t highest = 0;
    uint32_t words = 0;
    uint32_t routines = 0;
    uint32_t routine_names = 0;
    uint32_t natives = 0;
    uint32_t reserved = 0;
    bool operator==(const Fingerprint&) const = default;
};

// The C++ state an image carries beside the heap.
struct Record {
    char magic[8];
    uint32_t version;
    uint32_t heap;        // the heap image's offset from the record (a multiple of the page size)
    Fingerprint initialised;
    uint32_t class_id;    // the last object class id given out
    uint32_t at_start;    // the node of the statements run at every start (0: none)
    // What the C++ side names of the values a start-up makes none of
    // (make_carried_values): the natives' values and print buffer, the error
    // catalog and prototype.
    natives::HeapRefs natives;
    Cell error_catalog;
    Cell error_prototype;
    // The bytes of the state the initialisation carries (boot/init.h's
    // carry_initialised), which follow the record.
    uint32_t carried;
};

Fingerprint initialised;
std::vector<uint8_t> carried;
Node at_start = 0;

uint32_t fnv(uint32_t h, const char* text) {
    for (; *text; text++) h = (h ^ uint8_t(*text)) * 16777619u;
    return (h ^ 0xFF) * 16777619u;
}

// `texts`: with the hashes of the natives' declarations and the routines'
// names, which an image embedded by the same build as the executable needs
// no check of.
Fingerprint measure(bool texts) {
    Fingerprint f;
    f.symbols = symbol::count();
    // No node of a frame's untouched end has held a buffer.
    uint64_t limit = 1;
    for (int32_t i = memory.first_node_frame; i >= 0; i = memory.node_frames[i].next) {
        const NodeFrame& frame = memory.node_frames[i];
        f.nodes += frame.used;
        limit = std::max<uint64_t>(limit, frame.first_id() + NODES_PER_FRAME - frame.untouched);
    }
    for (Node n = Node(limit - 1); n > 0; n--)
        if (holds_buffer(node_slots[n])) {
            f.highest = n;
            break;
        }
    f.words = context::word_count(context::global);
    f.routines = routines::count();
    if (!texts) return f;
    f.routine_names = routines::signature();
    uint32_t h = 2166136261u;
    for (const native_table::Info& n : native_table::entries) {
        h = fnv(h, n.word ? n.word : "");
        h = fnv(h, n.spec ? n.spec : "");
    }
    f.natives = h;
    return f;
}

size_t round_page(size_t n) { return (n + platform::PAGE - 1) & ~(platform::PAGE - 1); }

}  // namespace

void note_initialised() {
    initialised = measure(true);
    carried.clear();
    Carried state(&carried);
    carry_initialised(state);
}

void begin_at_start_list() {
    Cell list;
    blk::make_at(&list, 8);
    context::keep_in_root(&list);
    at_start = list.data2;
}

Cell* at_start_list() {
    static Cell list;
    list = at_start ? Cell{TYPE_BLOCK, 0, at_start, 0} : Cell{TYPE_NONE, 0, 0, 0};
    return &list;
}

bool write(std::vector<uint8_t>& out) {
    stack::reset();
    collector::collect_garbage();
    // An external handle's object lives in this process only.
    if (handles::table.live_count) return false;
    Record r{};
    std::memcpy(r.magic, MAGIC, sizeof MAGIC);
    r.version = VERSION;
    r.initialised = initialised;
    r.class_id = object::last_class_id();
    r.at_start = at_start;
    r.natives = natives::heap_refs();
    error::heap_refs(r.error_catalog, r.error_prototype);
    r.carried = uint32_t(carried.size());
    size_t base = out.size();
    r.heap = uint32_t(round_page(sizeof r + carried.size()));
    out.resize(base + r.heap, 0);
    std::memcpy(out.data() + base, &r, sizeof r);
    if (!carried.empty()) std::memcpy(out.data() + base + sizeof r, carried.data(), carried.size());
    heap_image::write(out);
    return true;
}

namespace {

bool read_record(const uint8_t* data, size_t length, Record& r) {
    if (length < sizeof r) return false;
    std::memcpy(&r, data, sizeof r);
    return std::memcmp(r.magic, MAGIC, sizeof MAGIC) == 0 && r.version == VERSION && r.heap % platform::PAGE == 0 &&
           r.heap <= length && r.carried <= r.heap - sizeof r;
}

}  // namespace

std::optional<Carried> carried_state(const uint8_t* data, size_t length) {
    Record r;
    if (!read_record(data, length, r)) return std::nullopt;
    // The variables this build's initialisation sets, as many bytes as the
    // image's carry.
    Carried sizing;
    carry_initialised(sizing);
    if (sizing.size() != r.carried) return std::nullopt;
    return Carried(data + sizeof r, r.carried);
}

Load load(const uint8_t* data, size_t length, bool embedded, bool adopted) {
    Record r;
    if (!read_record(data, length, r)) return Load::malformed;
    // A runtime initialised from the record has made nothing to compare;
    // one that made its own must have left what the record carries.
    if (!adopted) {
        Fingerprint here = measure(!embedded);
        if (embedded) {
            here.natives = r.initialised.natives;
            here.routine_names = r.initialised.routine_names;
        }
        std::vector<uint8_t> state;
        Carried live(&state);
        carry_initialised(live);
        if (!(r.initialised == here) || state.size() != r.carried ||
            std::memcmp(state.data(), data + sizeof r, state.size()) != 0)
            return Load::other_runtime;
    }
    if (!heap_image::check(data + r.heap, length - r.heap)) return Load::malformed;
    if (!heap_image::adopt(data + r.heap, length - r.heap, embedded)) return Load::malformed;
    object::set_last_class_id(r.class_id);
    at_start = r.at_start;
    natives::adopt_heap_refs(r.natives);
    error::adopt_heap_refs(r.error_catalog, r.error_prototype);
    // The boot ended the root block's keeping of new words.
    word::collecting = false;
    return Load::done;
}

namespace {

// Payload words as written: a node becomes the number of its buffer in the
// walk's order, a symbol its name.
void describe_cell(const Cell* c, std::string& out, const std::function<uint32_t(Node)>& number) {
    std::vector<Node> named;
    collector::named_nodes(c, named);
    int t = type_of(c);
    char text[64];
    std::snprintf(text, sizeof text, "  %08x", c->header);
    out += text;
    const uint32_t words[3] = {c->data1, c->data2, c->data3};
    for (int w = 0; w < 3; w++) {
        uint32_t v = words[w];
        bool node = false;
        for (Node n : named) node = node || n == v;
        if (node && v) {
            std::snprintf(text, sizeof text, " @%u", number(v));
        } else if (w == 1 && (is_any_word(t) || t == TYPE_SYMBOL)) {
            out += " '" + symbol::name(int32_t(v));
            continue;
        } else {
            std::snprintf(text, sizeof text, " %08x", v);
        }
        out += text;
    }
    out += "\n";
}

}  // namespace

std::string describe() {
    std::unordered_map<Node, uint32_t> numbers;
    std::vector<Node> order;
    auto number = [&](Node n) -> uint32_t {
        auto [it, fresh] = numbers.try_emplace(n, uint32_t(order.size()));
        if (fresh) order.push_back(n);
        return it->second;
    };
    // What a buffer is, not where it stands in this process's collections.
    constexpr uint32_t KEPT = series_flag::UNIT_MASK | series_flag::CONTEXT_RECORD | series_flag::HASH_INDEX |
                              series_flag::LIBRARY | series_flag::COMPLEMENTED | series_flag::OWNED;
    // The records of callables: their argument caches are made at a first
    // call, which one way to boot may have made and the other not.
    std::unordered_set<Node> records;
    std::string out;
    number(context::global);
    for (size_t i = 0; i < order.size(); i++) {
        const SeriesBuffer* b = node_buffer(order[i]);
        bool record = records.count(order[i]) != 0;
        char text[96];
        std::snprintf(text, sizeof text, "@%zu flags %08x length %u\n", i, b->flags & KEPT, b->length());
        out += text;
        if (b->flags & series_flag::HASH_INDEX) {
            std::vector<Node> parts;
            collector::hash_index_parts(order[i], parts);
            const uint32_t* h = reinterpret_cast<const uint32_t*>(b->read_head());
            for (uint32_t w = 0; w < sizeof(HashIndexHeader) / 4; w++) {
                bool node = false;
                for (Node n : parts) node = node || (n == h[w] && n);
                std::snprintf(text, sizeof text, node ? " @%u" : " %u", node ? number(h[w]) : h[w]);
                out += text;
            }
            out += "\n";
        } else if (b->unit() == 16) {
            const Cell* c = b->read_cells();
            const Cell* end = (b->flags & series_flag::CONTEXT_RECORD) ? c + 2 : b->read_cells_tail();
            for (const Cell* first = c; c < end; c++) {
                int t = type_of(c);
                if (t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_FUNCTION || t == TYPE_ROUTINE)
                    records.insert(c->data3);
                if (record && c - first == function::MORE_CACHE) out += "  (argument cache)\n";
                else describe_cell(c, out, number);
            }
        } else {
            const uint8_t* p = b->read_head();
            for (uint32_t k = 0, n = b->tail - b->offset; k < n; k++) {
                std::snprintf(text, sizeof text, "%02x", p[k]);
                out += text;
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace vyx::library_image
