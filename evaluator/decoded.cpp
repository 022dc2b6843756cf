// Decoded blocks: records, their table by node and their end (see decoded.h).
#include "evaluator/decoded.h"

#include <cstdlib>
#include <cstring>

#include "runtime/collector.h"
#include "runtime/fatal.h"
#include "runtime/platform/pages.h"

namespace vyx::decoded {

#ifdef VYX_DECODED_FORM
bool enabled = true;
#endif

Record** table = nullptr;

namespace {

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
    if (table[r->node] == r) table[r->node] = nullptr;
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

}  // namespace

void Running::release(Record* r) { delete r; }

void init() {
#ifdef VYX_DECODED_FORM
    const char* e = std::getenv("VYX_DECODE");
    enabled = !(e && std::strcmp(e, "0") == 0);
#endif
    if (!table) {
        table = static_cast<Record**>(platform::reserve_lazy_pages(NODE_SLOT_COUNT * sizeof(Record*)));
        if (!table) fatal_error(FATAL_NO_MEMORY);
    }
    for (Record* r : all) {
        table[r->node] = nullptr;
        r->retired = true;
        if (r->running == 0) delete r;
    }
    all.clear();
    collector::add_gc_sweep_callback(sweep);
}

Record* fresh(Node node) {
    if (Record* old = table[node]) retire(old);
    Record* r = new Record;
    r->node = node;
    r->slot = uint32_t(all.size());
    all.push_back(r);
    table[node] = r;
    return r;
}

}  // namespace vyx::decoded
