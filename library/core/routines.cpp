// Routines of the runtime that the library binds in routines.vyx and that
// need more than a call of one service: ending the process, quiet
// assignment, the current directory, tuples built from integers, counting
// UTF-8 characters in a binary, and those over the file system and the
// platform (create-dir, exists?, write-stdout, os-info, the clipboard). Each
// reads its arguments at stack::arguments and writes the result slot.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "datatypes/context.h"
#include "datatypes/object.h"
#include "datatypes/routine_table.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "evaluator/native_table.h"
#include "io/clipboard.h"
#include "io/file_io.h"
#include "runtime/console_output.h"
#include "runtime/memory.h"
#include "runtime/platform/files.h"
#include "runtime/platform/platform.h"
#include "runtime/raise.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace vyx::routines {

namespace {

Cell integer_cell(int32_t n) { return Cell{TYPE_INTEGER, 0, uint32_t(n), 0}; }

// Output is written out first; text that could not be written makes a
// status of 0 a failure, as at the end of any run.
void quit_return(int32_t status) {
    int code = exit_status(status);
    flush_output();
    std::exit(code);
}
VYX_TYPED_ROUTINE(quit_return, "quit-return", "status [integer!]");

// The word's own context, its owner's on-change* not told.
VYX_ROUTINE(set_quiet, "set-quiet", "word [any-word!] value [any-type!]") {
    Cell word = stack::arguments[0];
    Cell value = stack::arguments[1];
    context::set_in(&word, &value, word::ctx_of(&word), false);
    stack::store_result_only(&value);
}

// The slot at the series' index, written over without telling an owner; a
// series at its tail is left alone.
VYX_ROUTINE(set_slot_quiet, "set-slot-quiet",
            "series [block! paren! path! lit-path! set-path! get-path!] value [any-type!]") {
    Cell series = stack::arguments[0];
    Cell value = stack::arguments[1];
    SeriesBuffer* b = node_buffer(series.data2);
    if (series.data1 < b->length()) b->cell_head()[series.data1] = value;
    stack::store_result_only(&series);
}

bool last_lf_q() { return natives::last_lf; }
VYX_TYPED_ROUTINE(last_lf_q, "last-lf?", "return: [logic!]");

VYX_ROUTINE(set_current_dir, "set-current-dir", "path [file!]") {
    Cell path = stack::arguments[0];
    std::string local;
    if (!simple_io::os_path(&path, local) || !platform::set_current_dir(local.c_str()))
        raise_error(err::access_cannot_open, &path);
    unset::box();
    stack::keep_result_only();
}

// A tuple of integer components. Each must lie in 0..`most`; the first that
// does not is the error's argument. Components are kept modulo 256.
Cell tuple_of(std::initializer_list<int32_t> parts, int32_t most) {
    uint8_t bytes[4];
    int n = 0;
    for (int32_t v : parts) {
        if (v < 0 || v > most) {
            Cell bad = integer_cell(v);
            raise_error(err::script_invalid_arg, &bad);
        }
        bytes[n++] = uint8_t(v & 255);
    }
    Cell t{TYPE_UNSET, 0, 0, 0};
    tuple::make_at(&t, bytes, n);
    return t;
}

// A colour wraps its components around 256; an address refuses what does
// not fit a byte.
Cell as_color(int32_t r, int32_t g, int32_t b) { return tuple_of({r, g, b}, INT32_MAX); }
VYX_TYPED_ROUTINE(as_color, "as-color", "r [integer!] g [integer!] b [integer!]");
Cell as_ipv4(int32_t a, int32_t b, int32_t c, int32_t d) { return tuple_of({a, b, c, d}, 255); }
VYX_TYPED_ROUTINE(as_ipv4, "as-ipv4", "a [integer!] b [integer!] c [integer!] d [integer!]");
// as-rgba is as-ipv4 of its components, so as strict: no component wraps.
VYX_TYPED_ROUTINE(as_ipv4, "as-rgba", "r [integer!] g [integer!] b [integer!] a [integer!]");

// The characters from start's index to pos's, in start's buffer: pos must be
// a position of the same binary; the count ends at the tail, and a sequence
// that the tail cuts short is one character.
VYX_ROUTINE(count_chars, "count-chars", "start [binary!] pos [binary!] return: [integer!]") {
    Cell start = stack::arguments[0];
    Cell pos = stack::arguments[1];
    if (pos.data2 != start.data2) raise_error(err::script_invalid_arg, &pos);
    const SeriesBuffer* b = node_buffer(start.data2);
    uint32_t length = b->length();
    uint32_t from = start.data1 < length ? start.data1 : length;
    uint32_t to = pos.data1 < length ? pos.data1 : length;
    int32_t count = to > from ? int32_t(unicode::count_utf8_chars(b->read_head() + from, b->read_head() + to)) : 0;
    Cell n = integer_cell(count);
    stack::store_result_only(&n);
}

// create-dir path [file!]: makes one directory; access/no-create with the
// path when the system refuses (a missing parent, an existing name).
VYX_ROUTINE(create_dir, "create-dir", R"~("creates a directory" path [file!])~") {
    Cell path = stack::arguments[0];
    if (!simple_io::make_dir(&path)) raise_error(err::access_no_create, &path);
    unset::box();
    stack::keep_result_only();
}

// exists? path [file!]: whether a file or directory of that name exists.
VYX_ROUTINE(exists_q, "exists?", R"~("whether a file or directory exists" path [file!] return: [logic!])~") {
    logic::box(simple_io::exists(stack::arguments));
    stack::keep_result_only();
}

// write-stdout data: writes the data to standard output as write does to a
// file (a string! as its text, a binary! as its bytes, any other value molded).
VYX_ROUTINE(write_stdout, "write-stdout", R"~("writes data to standard output" data)~") {
    Cell data = stack::arguments[0];
    simple_io::write(nullptr, &data, nullptr, nullptr, false, false, false);
    unset::box();
    stack::keep_result_only();
}

// os-info: an object! with name (string!), arch (word!), version (tuple! of
// the kernel's major.minor.patch) and build (integer!).
VYX_ROUTINE(os_info, "os-info",
            R"~("the operating system's name, architecture, version and build" return: [object!])~") {
    platform::OsInfo info = platform::os_info();
    Cell obj{TYPE_UNSET, 0, 0, 0};
    Cell* o = stack::push(&obj);
    object::make_at(o, 8);
    Cell* name = string::load_push(reinterpret_cast<const uint8_t*>(info.name.data()), uint32_t(info.name.size()), 0);
    object::put_field(o, symbol::make("name"), name);
    stack::top--;
    Cell arch = word::make_cell(TYPE_WORD, context::global, symbol::make(info.arch), -1);
    object::put_field(o, symbol::make("arch"), &arch);
    uint8_t v[3];
    for (int i = 0; i < 3; i++) v[i] = uint8_t(info.version[i] < 0 ? 0 : info.version[i] > 255 ? 255 : info.version[i]);
    Cell version{TYPE_UNSET, 0, 0, 0};
    tuple::make_at(&version, v, 3);
    object::put_field(o, symbol::make("version"), &version);
    Cell build{TYPE_INTEGER, 0, 0, 0};
    object::put_field(o, symbol::make("build"), &build);
    Cell result = *o;
    stack::store_result_only(&result);
}

// read-clipboard: the clipboard's text, files or image; none when empty,
// false when the system clipboard could not be read.
VYX_ROUTINE(read_clipboard, "read-clipboard", R"~("Return the contents of the system clipboard")~") {
    Cell result = *clipboard::read();
    stack::store_result_only(&result);
}

// write-clipboard data: puts a string!, a block of files, an image! or none
// (emptying it) on the clipboard; whether it worked.
VYX_ROUTINE(write_clipboard, "write-clipboard",
            R"~("Write content to the system clipboard" data return: [logic!])~") {
    bool ok = clipboard::write(stack::arguments);
    logic::box(ok);
    stack::keep_result_only();
}

}  // namespace

}  // namespace vyx::routines
