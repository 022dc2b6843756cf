// Library routines over the file system and the platform: create-dir,
// exists?, write-stdout, os-info and the clipboard. Each reads its arguments
// at stack::arguments and writes the result slot.
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/routine_table.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "io/clipboard.h"
#include "io/file_io.h"
#include "runtime/platform/files.h"
#include "runtime/collector.h"
#include "runtime/raise.h"

namespace vyx::routines {

namespace {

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
