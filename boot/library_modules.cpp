#include "boot/library_modules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "boot/boot_routines.h"
#include "boot/compiled_bodies.h"
#include "boot/startup_split.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/helpers.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/protect.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "io/vyxbin.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"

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

// Marks the code as library code and evaluates it. An error stops the start:
// its report is printed and the process ends with status 254.
void define_module(const std::string& name, const Cell* block) {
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

}  // namespace

const Cell* boot_literal(unsigned n) { return blk::at(root_block.data2, vyxbin::literal_base + n); }

void define_modules() {
    std::vector<uint8_t> file;
    const uint8_t* data = vyx_boot_data;
    size_t length = size_t(vyx_boot_data_end - vyx_boot_data);
    if (const char* path = std::getenv("VYX_BOOT_DATA")) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) boot_failure(std::string("Error: cannot read the boot data ") + path);
        // Read whole at once (a byte at a time cost as much as decoding it).
        std::streamoff size = in.tellg();
        file.resize(size_t(size > 0 ? size : 0) + 1);  // never empty: the data is its bytes before the last
        in.seekg(0);
        if (size > 0 && !in.read(reinterpret_cast<char*>(file.data()), size))
            boot_failure(std::string("Error: cannot read the boot data ") + path);
        file.back() = 0;
        data = file.data();
        length = file.size() - 1;
    }
    // Malformed boot data ends the process with its report and status 1.
    {
        protect::Guard guard;
        if (!guard.run([&] { vyxbin::load_boot(data, length, false); }))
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
    if (const char* fixture = std::getenv("VYX_LIBRARY_FIXTURE")) define_fixture(fixture);
    // Boot-only words are unset first: library code keeps no copy of them.
    boot_routines::unset_boot_words();
    compiled_bodies::give();
    Insulation().run();
}

}  // namespace vyx::library
