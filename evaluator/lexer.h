// The lexer: UTF-8 source text to values.
//
// One table-driven automaton (lexer_tables.h) cuts the input into tokens;
// structure tokens (brackets, paths, braces, construction forms) are handled
// by scanners, value tokens by loaders. Nesting lives in marker cells of one
// process-wide value buffer, so a closed block is copied out in one piece.
// Scans nest (a trace callback or a loader may scan again): each scan has its
// own state, its own range of the value buffer and its own scratch memory.
//
// Syntax errors are raised as syntax/invalid, missing, malconstruct or
// bad-char with the line text "(line N)" first and the text near the error last.
#pragma once
#include <cstdint>
#include <string_view>

#include "evaluator/scan.h"
#include "runtime/cell.h"

namespace vyx::lexer {

// Trace events, one bit each; a callback listens to the events of its mask.
enum Event : uint32_t {
    EV_PRESCAN = 1, EV_SCAN = 2, EV_LOAD = 4, EV_OPEN = 8, EV_CLOSE = 16, EV_ERROR = 32,
    EV_ALL = 63
};
const char* event_name(uint32_t event);

// One call of a trace callback: `event input type line token`.
struct TraceCall {
    uint32_t event;
    // The input value (string! or binary!) with its index at the token end, or
    // at the token start for open events and for prescan events of kinds
    // without a datatype; in characters for a string!, bytes for a binary!.
    // The callback may move the index: the scan goes on from there (kept
    // within the scan's own range).
    Cell* input;
    Cell type;     // datatype!, or the exit-states item for kinds without one
    int32_t line;
    Cell token;    // the stored value for load events, else a pair! of 1-based positions
    int kind;      // the token kind (final state, lexer_tables.h)
};

// A callback answers with a truth that steers the scan: false skips the token
// (prescan, scan), drops the stored value (load) or stops the scan quietly
// (open, close, error). The interpreter adapts function! and routine! values.
struct Tracer {
    bool (*call)(void* context, TraceCall& call);
    void* context;
    uint32_t mask = EV_ALL;
};

// A trace callback that is a function! or routine! value (transcode/trace,
// load/trap): called as `event input type line token`, its result's truth
// is the answer. The event mask comes from the head of its body. `fn` must
// stay where the collector sees it for the whole scan.
struct FunctionTracer {
    Tracer tracer;
    const Cell* fn;
};
void make_function_tracer(const Cell* fn, FunctionTracer& out);

// The event mask of a callback whose body starts with a block of words: the
// OR of the bits of the event names among them (other names add nothing). A
// body that does not start with a block listens to everything (EV_ALL).
uint32_t event_mask_of_names(const std::string_view* names, int count);

// The scan entries (scanning text to values, the one-token check and the
// readers of `to` and `make`) are in evaluator/scan.h.

// Start-up: the value buffer, the Unicode space set.
void init_lexer_tables();

// Collector root: calls `mark` for every live cell of every running scan.
void mark_lexer_buffers(void (*mark)(Cell*));

}  // namespace vyx::lexer
