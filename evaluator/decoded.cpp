// Decoded blocks: records, their table by node and their end (see decoded.h).
#include "evaluator/decoded.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/collector.h"

namespace vyx::decoded {

#ifdef VYX_DECODED_FORM
bool enabled = true;
#endif

namespace {

// What every page is until a record is kept in it (never written: its
// memory is only mapped where a lookup reads it).
Record* no_records[PAGE];
// The first page, which holds the records of the library's blocks and of
// those a start-up makes: a page of the executable's zeroed data, which a
// Release build places with no_records among the other data a start-up
// touches (in one huge page, see CMakeLists.txt), where a page from the heap
// would cost a fault for every 4 KB it uses. Written since the runtime began:
// `first_written`.
Record* first_page[PAGE];
bool first_written = false;
// Whether any other page was given one of its own (init then looks for it).
bool pages_given = false;

constexpr std::array<Record**, PAGES> every_page_shared() {
    std::array<Record**, PAGES> a{};
    for (Record**& page : a) page = no_records;
    a[0] = first_page;
    return a;
}

}  // namespace

constinit std::array<Record**, PAGES> pages = every_page_shared();
uint32_t epoch = 0;

namespace {

// The slot of a node's record, its page made when it is still the shared one.
Record*& slot(Node node) {
    Record**& page = pages[node >> PAGE_BITS];
    if (page == first_page) first_written = true;
    if (page == no_records) {
        // Fresh zeroed memory from the system: pages it never touches cost nothing.
        page = static_cast<Record**>(std::calloc(PAGE, sizeof(Record*)));
        if (!page) throw std::bad_alloc();
        pages_given = true;
    }
    return page[node & (PAGE - 1)];
}

// Every record in the table, for the collector's sweep.
std::vector<Record*> all;

// The records left at exit go with the process's own data.
struct Owner {
    ~Owner() {
        for (Record* r : all) delete r;
        all.clear();
    }
} owner;

// Takes a record out of the table; frees it unless an evaluation still runs it.
void retire(Record* r) {
    if (find(r->node) == r) slot(r->node) = nullptr;
    all[r->slot] = all.back();
    all[r->slot]->slot = r->slot;
    all.pop_back();
    r->retired = true;
    if (r->running == 0) delete r;
}

// After marking: the records of blocks nothing reaches any more go.
void sweep() {
    // Downwards: a retired record's place takes the last one, already seen.
    for (size_t i = all.size(); i-- > 0;) {
        Record* r = all[i];
        if (!collector::is_marked(r->node)) retire(r);
    }
}

// The callee count came round: every step, in the table or still running,
// forgets the count it kept (see callees_replaced).
void forget_held_counts() {
    auto forget = [](Record* r) {
        for (Op& op : r->ops) op.held = 0;
    };
    for (Record* r : all) forget(r);
    for (Record** h = held; h < held_top; h++) forget(*h);
}

}  // namespace

Record** held = nullptr;
Record** held_top = nullptr;
Record** held_end = nullptr;

void release(Record* r) { delete r; }

void grow_held() {
    size_t depth = size_t(held_top - held);
    size_t room = held_end == held ? 256 : size_t(held_end - held) * 2;
    auto more = static_cast<Record**>(std::realloc(held, room * sizeof(Record*)));
    if (!more) throw std::bad_alloc();
    held = more;
    held_top = more + depth;
    held_end = more + room;
}

void let_go_to(uint32_t depth) {
    while (held_depth() > depth) let_go(held_top[-1]);
}

void init() {
#ifdef VYX_DECODED_FORM
    const char* e = std::getenv("VYX_DECODE");
    enabled = !(e && std::strcmp(e, "0") == 0);
#endif
    // What the last runtime held it will never let go of.
    held_top = held;
    for (Record* r : all) {
        r->retired = true;
        if (r->running == 0) delete r;
    }
    all.clear();
    epoch = 0;
    // Only pages given out are written back: the rest of the table stays
    // as the executable's data holds it, untouched.
    if (pages_given) {
        for (Record**& page : pages) {
            if (page != no_records && page != first_page) {
                std::free(page);
                page = no_records;
            }
        }
    }
    pages_given = false;
    if (first_written) std::memset(first_page, 0, sizeof first_page);
    first_written = false;
    collector::add_gc_sweep_callback(sweep);
    callees_wrapped = forget_held_counts;
}

bool claim(Node node) {
    SeriesBuffer* b = node_buffer(node);
    if (!(b->flags & series_flag::DECODED)) {
        if (Record* own = find(node)) {
            if (own->running) return false;
            retire(own);
        }
    }
    arm(b);
    b->flags |= series_flag::INLINED;
    return true;
}

Record* fresh(Node node) {
    if (Record* old = find(node)) retire(old);
    Record* r = new Record;
    r->node = node;
    r->slot = uint32_t(all.size());
    all.push_back(r);
    slot(node) = r;
    return r;
}

}  // namespace vyx::decoded
