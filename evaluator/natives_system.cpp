// The natives that reach the operating system and the runtime: now, wait,
// call, browse, size?, to-local-file, the environment (get-env, set-env,
// list-env), and the collector (recycle, stats).
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/registry.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "evaluator/helpers.h"
#include "evaluator/interpreter.h"
#include "evaluator/native_table.h"
#include "evaluator/natives.h"
#include "runtime/collector.h"
#include "runtime/stack.h"
#include "io/external.h"
#include "io/file_io.h"
#include "runtime/platform/files.h"
#include "runtime/platform/platform.h"
#include "runtime/raise.h"
#include "runtime/stats.h"
#include "runtime/unicode.h"

namespace vyx::natives {

namespace {

inline Cell* arg(int i) { return stack::arguments + i; }

// The result slot becomes a new string! of UTF-8 text.
// Text from the system (a variable, the current directory) need not be
// UTF-8: each byte of an ill-formed sequence becomes a lone surrogate that
// goes back to the system as that byte.
std::string system_text(const std::string& bytes) {
    return unicode::from_system_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void result_text(const std::string& text) {
    Cell* s = string::load_push(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), string::SYSTEM_TEXT);
    Cell v = *s;
    stack::store_result_only(&v);
}

// A byte count: an integer!, or a float! from 2 GiB on.
void box_size(int64_t bytes) {
    if (bytes > 2147483647) float_::box(double(bytes));
    else integer::box(int32_t(bytes));
}

}  // namespace

// now /year /month /day /time /zone /date /weekday /yearday /precise /utc:
// the current date and time, or one of its parts.
VYX_NATIVE(now_, 96, "now",
           R"~("Returns the current date and time" /year "Returns the year only")~"
           R"~( /month "Returns the month only" /day "Returns the day of the month only")~"
           R"~( /time "Returns the time only" /zone "Returns the time zone's offset only")~"
           R"~( /date "Returns the date without the time")~"
           R"~( /weekday "Returns the day of the week only, 1 for Monday")~"
           R"~( /yearday "Returns the day of the year only" /precise "Gives the time to the microsecond")~"
           R"~( /utc "Gives universal time" return: [date! time! integer!])~");
void now_(int check, const int* refs) {
    if (check) native_now_.check(refs);
    enum { YEAR, MONTH, DAY, TIME, ZONE, DATE, WEEKDAY, YEARDAY, PRECISE, UTC };
    int given = 0;
    for (int k = YEAR; k <= PRECISE; k++) given += refs[k] >= 0;
    if (given >= 2 && !(refs[TIME] >= 0 && refs[PRECISE] >= 0)) raise_error(err::script_bad_refines);
    double seconds;
    int32_t offset;
    platform::read_epoch(refs[PRECISE] >= 0, refs[UTC] >= 0, seconds, offset);
    Cell d{TYPE_UNSET, 0, 0, 0};
    date::make_from_epoch(&d, seconds, offset);
    if (refs[DATE] >= 0) {
        d.data1 &= ~(date::HAS_TIME | date::ZONE_MASK);
        set_cell_float(&d, 0.0);
        stack::store_result_only(&d);
        return;
    }
    // The field numbers of the date's field access.
    static const struct { int refinement, field; } FIELDS[] = {
        {YEAR, 2}, {MONTH, 3}, {DAY, 4}, {ZONE, 5}, {TIME, 6}, {WEEKDAY, 10}, {YEARDAY, 11}};
    for (auto f : FIELDS) {
        if (refs[f.refinement] < 0) continue;
        Cell field = date::get_field(&d, f.field);
        stack::store_result_only(&field);
        return;
    }
    stack::store_result_only(&d);
}

void (*wait_events_hook)() = nullptr;

// wait value /all: sleeps for an integer! or float! of seconds, or a time!.
VYX_NATIVE(wait_, 86, "wait",
           R"~("Waits for a number of seconds or a time, then handles pending GUI events")~"
           R"~( value [number! time! block! none!] /all "Has no effect")~");
void wait_(int check, const int* refs) {
    if (check) native_wait_.check(refs);
    Cell* v = arg(0);
    double seconds;
    switch (type_of(v)) {
    case TYPE_INTEGER: seconds = int32_t(v->data2); break;
    case TYPE_FLOAT: case TYPE_TIME: seconds = cell_float(v); break;
    default: raise_error(err::script_invalid_arg, v);
    }
    // A halt asked for meanwhile (Ctrl-C at the console) ends the wait: it
    // is served at the next poll.
    platform::wait(seconds, [] { return (interp::poll_word.load() & interp::POLL_HALT) != 0; });
    if (natives::wait_events_hook) natives::wait_events_hook();
    none::box();
    stack::keep_result_only();
}

// call cmd /wait /show /console /shell /input in /output out /error err
VYX_NATIVE(call_, 99, "call",
           R"~("Executes a shell command to run another process")~"
           R"~( cmd [string! file!] /wait "Runs command and waits for exit")~"
           R"~( /show "Force the display of system's shell window (Windows only)")~"
           R"~( /console "Runs command with I/O redirected to console (CLI console only at present)")~"
           R"~( /shell "Forces command to be run from shell")~"
           R"~( /input "Gives the process its input" in [string! file! binary!])~"
           R"~( /output "Collects the process's output" out [string! file! binary!])~"
           R"~( /error "Collects the process's error output" err [string! file! binary!])~"
           R"~( return: [integer!] "0 if success, -1 if error, or a process ID")~");
void call_(int check, const int* refs) {
    if (check) native_call_.check(refs);
    auto opt = [&](int k) -> const Cell* { return refs[k] >= 0 ? arg(refs[k]) : nullptr; };
    int64_t r = external::call_run(arg(0), refs[native_call_.refinement("wait")] >= 0,
                                   refs[native_call_.refinement("console")] >= 0,
                                   refs[native_call_.refinement("shell")] >= 0, opt(4), opt(5), opt(6));
    integer::box(int32_t(r));
    stack::keep_result_only();
}

// browse url: the desktop's handler opens it; the result is unset.
VYX_NATIVE(browse_, 102, "browse",
           R"~("Opens a URL or file with the application of its kind" url [url! file!])~");
void browse_(int check, const int* refs) {
    if (check) native_browse_.check(refs);
    external::browse(arg(0));
    unset::box();
    stack::keep_result_only();
}

// size? file: the size in bytes, none for a directory or a file that cannot be opened.
VYX_NATIVE(size_q, 101, "size?",
           R"~("Returns the size of a file in bytes, or none for a directory or a file that cannot be opened")~"
           R"~( file [file!] return: [integer! float! none!])~");
void size_q(int check, const int* refs) {
    if (check) native_size_q.check(refs);
    int64_t n = simple_io::size(arg(0));
    if (n < 0) none::box();
    else box_size(n);
    stack::keep_result_only();
}

// to-local-file path /full: the path as the system writes it (the same text
// on Linux); /full puts the current directory before a relative path.
VYX_NATIVE(to_local_file, 85, "to-local-file",
           R"~("Returns a file path in the form of the platform" path [file! string!])~"
           R"~( /full "Puts the current directory before a relative path" return: [string!])~");
void to_local_file(int check, const int* refs) {
    if (check) native_to_local_file.check(refs);
    std::string path = string::to_utf8(arg(0));
    if (refs[native_to_local_file.refinement("full")] >= 0 && (path.empty() || path[0] != '/')) {
        uint32_t length;
        std::string dir = system_text(platform::get_current_dir(length));
        if (dir.empty() || dir.back() != '/') dir += '/';
        path = dir + path;
    }
    result_text(path);
}

// get-env var: the variable's value, none when it is not set or empty.
VYX_NATIVE(get_env, 94, "get-env",
           R"~("Returns the value of an environment variable, or none" var [any-string! any-word!])~"
           R"~( return: [string! none!])~");
void get_env(int check, const int* refs) {
    if (check) native_get_env.check(refs);
    std::string name = simple_io::text_of(arg(0));
    platform::uses_process_state("the environment");
    const char* v = name.find('\0') == std::string::npos ? std::getenv(name.c_str()) : nullptr;
    if (!v || !*v) {
        none::box();
        stack::keep_result_only();
        return;
    }
    result_text(system_text(v));
}

// set-env var value: sets the variable, or removes it for none; answers value.
// A name the system cannot hold (empty, with "=" or NUL) changes nothing.
VYX_NATIVE(set_env, 93, "set-env",
           R"~("Sets an environment variable, or removes it when the value is none")~"
           R"~( var [any-string! any-word!] value [string! none!])~");
void set_env(int check, const int* refs) {
    if (check) native_set_env.check(refs);
    std::string name = simple_io::text_of(arg(0));
    Cell value = *arg(1);
    bool valid = !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
    if (valid) {
        if (type_of(&value) == TYPE_NONE) {
            platform::set_env(name.c_str(), nullptr);
        } else {
            std::string text = unicode::system_bytes(string::to_utf8(&value));
            if (text.find('\0') == std::string::npos) platform::set_env(name.c_str(), text.c_str());
        }
    }
    stack::store_result_only(&value);
}

// list-env: a map! of every environment variable, names to values.
VYX_NATIVE(list_env, 95, "list-env",
           R"~("Returns a map of OS environment variables (for current process)" return: [map!])~");
void list_env(int check, const int* refs) {
    if (check) native_list_env.check(refs);
    auto env = platform::environment();
    Cell* block = stack::push_slot();
    *block = Cell{TYPE_UNSET, 0, 0, 0};
    blk::make_at(block, uint32_t(env.size() * 2));
    for (auto& [raw_name, raw_value] : env) {
        std::string name = system_text(raw_name), value = system_text(raw_value);
        string::load_in(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()), string::SYSTEM_TEXT, block);
        string::load_in(reinterpret_cast<const uint8_t*>(value.data()), uint32_t(value.size()), string::SYSTEM_TEXT, block);
    }
    Cell m = map::make_from_block(block);
    stack::store_result_only(&m);
}

namespace {

// A byte count: an integer!, or a float! once it passes the integer range.
void box_bytes(double bytes) {
    if (bytes > 2147483647.0)
        float_::box(bytes);
    else
        integer::box(int32_t(bytes));
}

}  // namespace

// recycle /on /off: switches the collector, or runs one whole collection and
// answers what stats answers.
VYX_NATIVE(recycle_, 105, "recycle",
           R"~("Runs the garbage collector and returns the memory in use, or switches it on or off")~"
           R"~( /on "Switches the collector on" /off "Switches the collector off" return: [integer! unset!])~");
void recycle_(int, const int* refs) {
    if (refs[native_recycle_.refinement("on")] >= 0 || refs[native_recycle_.refinement("off")] >= 0) {
        collector::active = refs[native_recycle_.refinement("on")] >= 0;
        unset::box();
        return;
    }
    box_bytes(collector::recycle());
}

// stats /show /info: the memory in use, or the detailed block.
VYX_NATIVE(stats_, 37, "stats",
           R"~("Returns the memory in use, in bytes" /show "Prints the memory frames and their use instead")~"
           R"~( /info "Returns the figures of the memory frames as a block" return: [integer! block!])~");
void stats_(int, const int* refs) {
    if (refs[native_stats_.refinement("show")] >= 0) {
        // The library prints the block that /info answers.
        collector::Rooted<2> r;
        stats::memory_stats_block(&r[0], 2);
        r[1] = word::load("show-memory-stats");
        const Cell* fn = context::get_value_ptr(word::symbol_of(&r[1]), context::global);
        if (!fn || type_of(fn) != TYPE_FUNCTION) raise_error(err::script_no_value, &r[1]);
        Cell callee = *fn;
        call::call_function(&callee, &r[0], 1, &r[1]);
        if (stack::thrown) return;
        unset::box();
        stack::keep_result_only();
        return;
    }
    if (refs[native_stats_.refinement("info")] >= 0) {
        stack::keep_result_only();
        stats::memory_stats_block(stack::arguments, 2);
        return;
    }
    box_bytes(stats::memory_in_use());
}

}  // namespace vyx::natives
