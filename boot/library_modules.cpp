#include "boot/library_modules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "boot/boot_routines.h"
#include "boot/compiled_bodies.h"
#include "boot/init.h"
#include "boot/library_image.h"
#include "boot/startup_split.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/routine_table.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/decoded.h"
#include "evaluator/helpers.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/protect.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "io/vyxbin.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/platform/platform.h"

// The boot data the build embeds (tools/boot_data.cpp).
extern "C" {
extern const uint8_t vyx_boot_data[];
extern const uint8_t vyx_boot_data_end[];
}

namespace vyx::library {

namespace {

[[noreturn]] void boot_failure(const std::string& message) {
    flush_output();
    std::fprintf(stdout, "%s\n", message.c_str());
    std::fflush(stdout);
    std::exit(1);
}

// The module being defined, and whether `_at-start` records its code (while
// the modules are defined).
std::string defining;
bool recording = false;
// The build: statements of `_at-start` running (which may use the process),
// and the uses of the process found outside them, as "module: what".
int at_start_depth = 0;
std::vector<std::string> process_uses;

void note_process_use(const char* what) {
    if (at_start_depth) return;
    std::string use = defining + ": uses " + what;
    for (const std::string& u : process_uses)
        if (u == use) return;
    process_uses.push_back(use);
}

// Marks the code as library code and evaluates it. An error stops the start:
// its report is printed and the process ends with status 254.
void define_module(const std::string& name, const Cell* block) {
    defining = name;
    stack::reset();
    protect::Guard guard;
    bool ok = guard.run([&] {
        Cell* code = stack::push_slot();
        *code = *block;
        trace::mark_library(code);
        interp::eval_whole_block(code, false);
        startup_split::lap(startup_split::MODULES);
    });
    if (!ok) {
        std::string report = error::report(guard.error());
        flush_output();
        std::fprintf(stdout, "%s\n*** In library module: %s\n", report.c_str(), name.c_str());
        std::fflush(stdout);
        std::exit(254);
    }
    stack::reset();
}

// A fixture file: lexed here, its `Vyx [...]` header stepped over.
void define_fixture(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read library fixture %s\n", path);
        std::exit(254);
    }
    std::stringstream text;
    text << in.rdbuf();
    collector::Rooted<1> code;
    lexer::load_block(&code[0], text.str());
    SeriesBuffer* b = node_buffer(code[0].data2);
    if (b->length() >= 2 && type_of(b->cell_head()) == TYPE_WORD &&
        symbol::resolve(int32_t(b->cell_head()->data2)) == symbol::resolve(symbol::make("Vyx")) &&
        type_of(b->cell_head() + 1) == TYPE_BLOCK)
        code[0].data1 = 2;
    define_module(path, &code[0]);
}

// ------------------------------------------------------------ insulation

// Library code keeps calling what it was written against when a program
// redefines a function: at the end of the boot every word of a library body
// that names a function, native, action, op or routine through the global
// context is bound instead to a private context holding a copy of that
// value. Molded, the bodies read as before; words naming anything else
// (typesets, `system`, constants) stay global, and set-words and lit-words
// are left alone, so what library code sets or names by word still lands in
// the global context.
class Insulation {
public:
    void run() {
        make_private_context();
        Node global = context::global;
        uint32_t count = context::word_count(global);
        for (uint32_t i = 0; i < count; i++) visit_value(*context::value_at(global, int32_t(i)));
    }

private:
    Node priv = 0;
    // Global word index -> index in the private context, -1 for none.
    std::vector<int32_t> moved;
    std::unordered_set<Node> seen;

    static bool is_callable(int t) {
        return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
    }

    void make_private_context() {
        Node global = context::global;
        uint32_t count = context::word_count(global);
        uint32_t callables = 0;
        for (uint32_t i = 0; i < count; i++)
            if (is_callable(type_of(context::value_at(global, int32_t(i))))) callables++;
        priv = context::create(callables, false, false, 0, context::KIND_OBJECT);
        Cell* top = stack::top;
        context::keep_in_root(object::push(priv, uint32_t(-1), 0));
        stack::top = top;
        moved.assign(count, -1);
        for (uint32_t i = 0; i < count; i++) {
            Cell value = *context::value_at(global, int32_t(i));
            if (!is_callable(type_of(&value))) continue;
            int32_t at = context::add(priv, word::symbol_of(context::key_word(global, i)));
            *context::value_at(priv, at) = value;
            moved[i] = at;
        }
    }

    // Functions are visited for their bodies, objects for their fields.
    void visit_value(const Cell& value) {
        int t = type_of(&value);
        if (t == TYPE_FUNCTION || (t == TYPE_OP && op::source_type(&value) == TYPE_FUNCTION)) {
            Cell body = function::more(&value)[function::MORE_BODY];
            if (type_of(&body) == TYPE_BLOCK) visit_code(body.data2);
        } else if (t == TYPE_OBJECT) {
            visit_context(value.data1);
        }
    }

    void visit_context(Node ctx) {
        if (!ctx || ctx == context::global || context::on_stack(ctx) || !seen.insert(ctx).second) return;
        uint32_t count = context::word_count(ctx);
        for (uint32_t i = 0; i < count; i++) {
            Cell* slot = context::value_at(ctx, int32_t(i));
            if (slot) visit_value(*slot);
        }
    }

    // A body and every block, paren and path in it. A word bound to an
    // object leads to that object's functions (a module's private helpers).
    void visit_code(Node block) {
        if (!seen.insert(block).second) return;
        uint32_t length = node_buffer(block)->length();
        for (uint32_t i = 0; i < length; i++) {
            Cell c = node_buffer(block)->read_cells()[i];
            int t = type_of(&c);
            if (t == TYPE_WORD || t == TYPE_GET_WORD) {
                Node ctx = word::ctx_of(&c);
                if (ctx == context::global) {
                    int32_t index = word::index_of(&c);
                    if (index < 0) index = context::find_word(ctx, word::symbol_of(&c), false);
                    if (index >= 0 && uint32_t(index) < moved.size() && moved[uint32_t(index)] >= 0) {
                        Cell* w = node_buffer(block)->cell_head() + i;
                        w->data1 = priv;
                        w->data3 = uint32_t(moved[uint32_t(index)]);
                    }
                } else if (context::is_object_context(ctx)) {
                    visit_context(ctx);
                }
            } else if (is_any_block(t) && t != TYPE_HASH) {
                visit_code(c.data2);
            }
        }
    }
};

// The library's internal routines and hooks (`_read-input`, `_save-cfg`
// ...) are global words while the modules are defined; once insulated, the
// library calls its private copies, and the words are unset: they are not
// the program's to call, nor for `what` to list.
void unset_internal_words() {
    Node global = context::global;
    uint32_t count = context::word_count(global);
    if (count == 0) return;
    // Nothing below allocates: the keys stay where they are.
    const Cell* keys = context::key_word(global, 0);
    for (uint32_t i = 0; i < count; i++) {
        if (symbol::first_byte(word::symbol_of(keys + i)) != '_') continue;
        Cell* slot = context::value_at(global, int32_t(i));
        replacing_value(slot);
        *slot = Cell{TYPE_UNSET, 0, 0, 0};
    }
}


// _at-start [code]: statements that read or change the process itself (its
// arguments, environment, current directory, terminal) or the runtime's
// tables outside the heap: evaluated where they stand, and again at every
// start once the whole library is made, in the order the boot met them. The
// build evaluates them where they stand in a process of its own (no
// arguments, no environment, the root as its directory, no terminal), and
// every start-up that takes its image in runs them again; a start-up that
// evaluates the modules does both, so the two ways make the same library.
VYX_ROUTINE(at_start, "_at-start", "code [block!]") {
    if (recording) {
        Cell list = *library_image::at_start_list();
        collector::Rooted<1> name;
        Cell* top = stack::top;
        name[0] = *string::load_push(reinterpret_cast<const uint8_t*>(defining.data()), uint32_t(defining.size()), 0);
        set_cell_type(&name[0], TYPE_FILE);
        stack::top = top;
        blk::append(&list, &name[0]);
        blk::append(&list, stack::arguments);
    }
    struct Depth {
        Depth() { at_start_depth++; }
        ~Depth() { at_start_depth--; }
    } depth;
    interp::eval_whole_block(stack::arguments, false);
    if (stack::thrown) return;
    Cell unset{TYPE_UNSET, 0, 0, 0};
    stack::store_result_only(&unset);
}

// The boot data: the bytes the build embedded, or those of the file that
// VYX_BOOT_DATA names.
struct BootData {
    const uint8_t* data = vyx_boot_data;
    size_t length = size_t(vyx_boot_data_end - vyx_boot_data);
    std::vector<uint8_t> file;
};

void read_boot_data(BootData& b) {
    const char* path = std::getenv("VYX_BOOT_DATA");
    if (!path) return;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) boot_failure(std::string("Error: cannot read the boot data ") + path);
    // Read whole at once (a byte at a time cost as much as decoding it).
    std::streamoff size = in.tellg();
    b.file.resize(size_t(size > 0 ? size : 0) + 1);  // never empty: the data is its bytes before the last
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(b.file.data()), size))
        boot_failure(std::string("Error: cannot read the boot data ") + path);
    b.file.back() = 0;
    b.data = b.file.data();
    b.length = b.file.size() - 1;
}

// The trailer of boot data that holds an image: the magic and the image's
// offset from the start (a multiple of the page size).
constexpr char TRAILER[8] = {'V', 'Y', 'X', 'I', 'M', 'A', 'G', 'E'};
constexpr size_t TRAILER_BYTES = 16;

// Where the image of the boot data lies (0: it holds none).
size_t image_offset(const BootData& b) {
    // Data that is no VYXBIN is reported as the modules' decoding reports it.
    if (b.length < 6 || std::memcmp(b.data, "VYXBIN", 6) != 0) return 0;
    if (b.length < TRAILER_BYTES || std::memcmp(b.data + b.length - TRAILER_BYTES, TRAILER, 8) != 0) return 0;
    uint64_t at;
    std::memcpy(&at, b.data + b.length - 8, 8);
    return at > 0 && at % 4096 == 0 && at < b.length - TRAILER_BYTES ? size_t(at) : 0;
}

// The modules as today's start-up evaluates them: the boot data decoded
// (malformed data ends the process with its report and status 1), then each
// module in the manifest's order as library code.
void evaluate_modules(const BootData& b) {
    {
        protect::Guard guard;
        if (!guard.run([&] { vyxbin::load_boot(b.data, b.length, false); }))
            boot_failure(error::report(guard.error()));
    }
    startup_split::lap(startup_split::DECODE);
    // From here on the words made are not kept in the root block.
    word::collecting = false;
    const Cell* manifest = boot_literal(0);
    if (type_of(manifest) != TYPE_BLOCK) boot_failure("Error: the boot data holds no manifest");
    uint32_t count = blk::length(manifest);
    for (uint32_t i = 0; i < count; i++) {
        std::string name = string::to_utf8(blk::at(boot_literal(0)->data2, i));
        Cell module = *boot_literal(1 + i);
        if (type_of(&module) != TYPE_BLOCK) boot_failure("Error: the boot data lacks the module " + name);
        define_module(name, &module);
    }
}

// The library made from its modules, as the build makes it for its image:
// every module evaluated (the statements of `_at-start` recorded as they
// run), its code insulated from a program's redefinitions, and the
// boot-only words set again for the statements that run at every start.
void make_library(const BootData& b) {
    make_carried_values();
    recording = true;
    library_image::begin_at_start_list();
    evaluate_modules(b);
    recording = false;
    // Boot-only words are unset first: library code keeps no copy of them.
    boot_routines::unset_boot_words();
    compiled_bodies::give();
    Insulation().run();
    boot_routines::bind_boot_words();
}

// The statements the image's boot recorded, each as library code of its module.
void run_at_start() {
    Cell list = *library_image::at_start_list();
    if (type_of(&list) != TYPE_BLOCK) return;
#ifdef VYX_DECODED_FORM
    // The statements run once a process: the walker takes them, leaving no
    // record of a first evaluation behind (each record, and each page of the
    // table that finds it, a page the start-up touched for nothing).
    struct Walked {
        bool was = decoded::enabled;
        Walked() { decoded::enabled = false; }
        ~Walked() { decoded::enabled = was; }
    } walked;
#endif
    collector::Root keep(&list);
    for (uint32_t i = 0; i + 1 < blk::length(&list); i += 2) {
        std::string name = string::to_utf8(blk::at(list.data2, i));
        Cell code = *blk::at(list.data2, i + 1);
        define_module(name, &code);
    }
}

// Where the image lies when it is to be taken in (0: it is not).
size_t image_to_take(const BootData& b) {
    const char* evaluate = std::getenv("VYX_BOOT_EVALUATE");
    return evaluate && evaluate[0] == '1' ? 0 : image_offset(b);
}

}  // namespace

std::optional<Carried> adoptable_image() {
    if (std::getenv("VYX_BOOT_DATA")) return std::nullopt;
    BootData b;
    size_t image = image_to_take(b);
    if (!image) return std::nullopt;
    return library_image::carried_state(b.data + image, b.length - TRAILER_BYTES - image);
}

const Cell* boot_literal(unsigned n) { return blk::at(root_block.data2, vyxbin::literal_base + n); }

void define_modules(bool adopted) {
    BootData b;
    read_boot_data(b);
    size_t image = image_to_take(b);
    library_image::Load loaded = library_image::Load::other_runtime;
    if (image)
        loaded = library_image::load(b.data + image, b.length - TRAILER_BYTES - image, b.file.empty(), adopted);
    if (loaded == library_image::Load::malformed) boot_failure("Error: the boot data's image is malformed");
    if (loaded == library_image::Load::done) {
        startup_split::loaded_image();
        startup_split::lap(startup_split::DECODE);
    } else {
        make_library(b);
    }
    run_at_start();
    if (const char* fixture = std::getenv("VYX_LIBRARY_FIXTURE")) define_fixture(fixture);
    // Boot-only words are unset last: only the boot may use them.
    boot_routines::unset_boot_words();
    unset_internal_words();
    // The comparison of the two ways to boot (tests/boot): what each made.
    if (const char* path = std::getenv("VYX_BOOT_DESCRIBE")) {
        std::ofstream file(path, std::ios::binary);
        file << library_image::describe();
    }
}

void build_image(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    BootData b;
    b.data = data;
    b.length = length;
    platform::process_state_hook = note_process_use;
    make_library(b);
    platform::process_state_hook = nullptr;
    if (!process_uses.empty()) {
        for (const std::string& use : process_uses)
            std::fprintf(stderr, "gen_boot_data: %s while the library is built; the statement belongs in _at-start\n",
                         use.c_str());
        std::exit(1);
    }
    // The modules' code is the functions' and objects' now: the literals
    // that held it (the manifest, the modules, the version and the build
    // values) go.
    uint32_t literals = 1 + blk::length(boot_literal(0)) + 2;
    for (uint32_t n = 0; n < literals; n++)
        *node_buffer(root_block.data2)->cells_for_write(vyxbin::literal_base + n, 1) = NONE_CELL;
    stack::reset();
    if (!library_image::write(out)) {
        std::fprintf(stderr, "gen_boot_data: the library holds an external handle, which no image can\n");
        std::exit(1);
    }
}

void append_image_trailer(std::vector<uint8_t>& out, size_t image) {
    out.insert(out.end(), TRAILER, TRAILER + 8);
    uint64_t at = image;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&at);
    out.insert(out.end(), p, p + 8);
}

}  // namespace vyx::library
