// The boot data generator: runs the runtime without the library and writes
// the library's boot data, a compact VYXBIN blob that `vyx` embeds.
//
// Set-pairs first define the words of the datatypes;
// then come the literals: the manifest (the modules' paths in the order the
// boot defines them), one block per module (lexed, its header dropped, new
// lines kept, words global), the version string and the build values. The
// output depends on nothing but these sources: two runs write the same bytes.
//
// The manifest names each module by its path from ROOT (an absolute path is
// taken as it is). A missing module, and a `_routine "name" [spec]` whose
// name the runtime lacks or whose spec differs from the routine's declaration,
// fail the run with a message naming them. (A routine whose name is computed
// is checked when the boot makes it.)
//
// The build values hold the build's own settings, given as NAME=VALUE
// arguments after OUTPUT: `date` (a date, such as 13-Dec-2026/0:50:00; none
// when left out) and `download` (the address of the project's download page).
// The same arguments give the same bytes.
//
// usage: gen_boot_data ROOT MANIFEST OUTPUT [date=DATE] [download=URL]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot/boot_routines.h"
#include "boot/init.h"
#include "datatypes/binary.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/routine_table.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/helpers.h"
#include "evaluator/lexer.h"
#include "runtime/stack.h"
#include "io/vyxbin.h"
#include "runtime/collector.h"

using namespace vyx;

// This program makes the boot data; it runs without any.
extern "C" {
extern const uint8_t vyx_boot_data[] = {0};
extern const uint8_t vyx_boot_data_end[] = {0};
}

namespace {

constexpr const char* VERSION = "0.1.0";

std::string read_file(const std::string& path, const std::string& named_by = "") {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "gen_boot_data: cannot read %s%s\n", path.c_str(), named_by.c_str());
        std::exit(1);
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The module paths of the manifest, in order ("#" starts a comment line).
std::vector<std::string> manifest(const std::string& path) {
    std::vector<std::string> names;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
        size_t a = line.find_first_not_of(" \t\r"), b = line.find_last_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#') continue;
        names.push_back(line.substr(a, b - a + 1));
    }
    return names;
}

// A module's file: its manifest path from the root, or an absolute path.
std::string module_file(const std::string& root, const std::string& name) {
    return name[0] == '/' ? name : root + "/" + name;
}

// Checks every `_routine "name" [spec]` in a block and the blocks and parens
// inside it against the runtime's declarations; answers the number of faults
// it reported.
int check_routines(const std::string& module, Node block) {
    static const int32_t make_word = symbol::resolve(symbol::make("_routine"));
    int faults = 0;
    uint32_t size = blk::size(block);
    for (uint32_t i = 0; i < size; i++) {
        const Cell* c = blk::at(block, i);
        int t = type_of(c);
        if (t == TYPE_BLOCK || t == TYPE_PAREN) {
            faults += check_routines(module, c->data2);
            continue;
        }
        if (t != TYPE_WORD || symbol::resolve(word::symbol_of(c)) != make_word || i + 2 >= size) continue;
        const Cell* name = blk::at(block, i + 1);
        if (type_of(name) != TYPE_STRING) continue;
        std::string text = string::to_utf8(name);
        const routines::Entry* e = routines::find(text);
        Cell spec = *blk::at(block, i + 2);
        std::string fault = e ? boot_routines::spec_difference(*e, &spec)
                              : "no routine named " + text + " in the runtime";
        if (fault.empty()) continue;
        std::fprintf(stderr, "gen_boot_data: %s: %s\n", module.c_str(), fault.c_str());
        faults++;
    }
    return faults;
}

// The module's code: its cells after the `Vyx [...]` header.
void module_block(const std::string& name, const std::string& text, Cell* out) {
    collector::Rooted<1> code;
    try {
        lexer::load_block(&code[0], text);
    } catch (const VyxError& e) {
        std::fprintf(stderr, "gen_boot_data: %s: %s\n", name.c_str(), error::report(e).c_str());
        std::exit(1);
    }
    Node n = code[0].data2;
    uint32_t size = blk::size(n), from = 0;
    if (size >= 2 && type_of(blk::at(n, 0)) == TYPE_WORD &&
        symbol::resolve(word::symbol_of(blk::at(n, 0))) == symbol::resolve(symbol::make("Vyx")) &&
        type_of(blk::at(n, 1)) == TYPE_BLOCK)
        from = 2;
    else {
        std::fprintf(stderr, "gen_boot_data: %s has no Vyx header\n", name.c_str());
        std::exit(1);
    }
    blk::make_at(out, size - from);
    for (uint32_t i = from; i < size; i++) {
        Cell c = *blk::at(code[0].data2, i);
        blk::append(out, &c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string build_date = "none", download;
    for (int i = 4; i < argc; i++) {
        std::string setting = argv[i];
        if (setting.rfind("date=", 0) == 0) build_date = setting.substr(5);
        else if (setting.rfind("download=", 0) == 0) download = setting.substr(9);
        else argc = 0;
    }
    if (argc < 4 || download.find('"') != std::string::npos) {
        std::fprintf(stderr, "usage: gen_boot_data ROOT MANIFEST OUTPUT [date=DATE] [download=URL]\n");
        return 2;
    }
    std::string root = argv[1], manifest_path = argv[2];
    init_core();
    collector::Pause no_collection;
    std::vector<uint8_t> bytes;
    {
        vyxbin::BootWriter boot;
        // The words of the datatypes, actions and natives, in the global
        // context's order.
        for (uint32_t i = 0; i < context::word_count(context::global); i++) {
            Cell w = *context::key_word(context::global, i);
            const Cell* v = context::get_value_ptr(word::symbol_of(&w), context::global);
            if (!v) continue;
            int t = type_of(v);
            if (t != TYPE_DATATYPE && t != TYPE_NATIVE && t != TYPE_ACTION) continue;
            Cell value = *v;
            boot.set(&w, &value);
        }
        collector::Rooted<3> r;
        std::vector<std::string> names = manifest(manifest_path);
        std::string listing = "[";
        for (const std::string& name : names) listing += " %" + name;
        lexer::load_block(&r[0], listing + " ]");
        r[2] = *blk::at(r[0].data2, 0);
        boot.literal(&r[2]);
        int faults = 0;
        for (const std::string& name : names) {
            module_block(name, read_file(module_file(root, name), ", named by " + manifest_path), &r[0]);
            faults += check_routines(name, r[0].data2);
            boot.literal(&r[0]);
        }
        if (faults) return 1;
        lexer::load_block(&r[0], std::string("\"") + VERSION + "\"");
        r[2] = *blk::at(r[0].data2, 0);
        boot.literal(&r[2]);
        lexer::load_block(&r[0], "[date: " + build_date + " git: none download: \"" + download +
                                     "\" config: make object! [OS: 'Linux format: 'ELF cpu: 'x86-64"
                                     " GUI-engine: 'terminal modules: [JSON CSV View]]]");
        r[2] = *blk::at(r[0].data2, 0);
        const Cell* date = blk::at(r[2].data2, 1);
        if (type_of(date) != TYPE_DATE && type_of(date) != TYPE_WORD) {
            std::fprintf(stderr, "gen_boot_data: the build date %s is not a date\n", build_date.c_str());
            return 1;
        }
        boot.literal(&r[2]);
        boot.finish(&r[1]);
        const uint8_t* head = binary::rs_head(&r[1]);
        bytes.assign(head, head + binary::rs_length(&r[1]));
    }
    stack::reset();
    shutdown_runtime();
    std::string out = argv[3];
    std::ofstream file(out + ".tmp", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    file.close();
    if (!file || std::rename((out + ".tmp").c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "gen_boot_data: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
