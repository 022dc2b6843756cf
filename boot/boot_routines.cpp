#include "boot/boot_routines.h"

#include "boot/library_modules.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/registry.h"
#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/helpers.h"
#include "datatypes/routine_table.h"
#include "datatypes/runtime_words.h"
#include "evaluator/lexer.h"
#include "runtime/stack.h"
#include "io/vyxbin.h"
#include "datatypes/simple.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/platform/platform.h"
#include "runtime/unicode.h"

namespace vyx::boot_routines {

namespace {

std::vector<std::string> arguments;

// Text from the system (the current directory, the arguments) is bytes that
// need not be UTF-8: each byte of an ill-formed sequence becomes a lone
// surrogate (which a path gives back as that byte) rather than refusing the start.
Cell* push_text(const std::string& text) {
    std::string t = unicode::from_system_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return string::load_push(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size()), string::SYSTEM_TEXT);
}

void give_text(const std::string& text) {
    Cell v = *push_text(text);
    stack::store_result_only(&v);
}

// Shifts by 32 or more are spelled out: in C++ they are undefined; a
// negative count shifts by nothing.
int32_t shift_right(int32_t data, int32_t bits) {
    return bits >= 32 ? (data < 0 ? -1 : 0) : data >> (bits < 0 ? 0 : bits);
}
VYX_TYPED_ROUTINE(shift_right, "shift-right", "data [integer!] bits [integer!]");
int32_t shift_left(int32_t data, int32_t bits) {
    return bits >= 32 ? 0 : int32_t(uint32_t(data) << (bits < 0 ? 0 : bits));
}
VYX_TYPED_ROUTINE(shift_left, "shift-left", "data [integer!] bits [integer!]");
int32_t shift_logical(int32_t data, int32_t bits) {
    return bits >= 32 ? 0 : int32_t(uint32_t(data) >> (bits < 0 ? 0 : bits));
}
VYX_TYPED_ROUTINE(shift_logical, "shift-logical", "data [integer!] bits [integer!]");

// The directory as the system writes it, ending in a slash.
VYX_ROUTINE(get_current_dir, "get-current-dir", "") {
    uint32_t length;
    std::string dir = platform::get_current_dir(length);
    if (dir.empty() || dir.back() != '/') dir += '/';
    give_text(dir);
}

// The whole command line as one string: the arguments joined by spaces, an
// argument that is empty or holds a blank written between double quotes.
VYX_ROUTINE(command_line_string, "command-line-string", R"~("the command line as one string" return: [string!])~") {
    platform::uses_process_state("the command line");
    std::string line;
    for (size_t i = 0; i < arguments.size(); i++) {
        const std::string& a = arguments[i];
        if (i) line += ' ';
        if (a.empty() || a.find_first_of(" \t") != std::string::npos)
            line += '"' + a + '"';
        else
            line += a;
    }
    give_text(line);
}

// Where what follows the program's path begins in a command line: the
// index of the first character after the first run of blanks outside double
// quotes, as extract-boot-args finds it (past the end when there is none).
VYX_ROUTINE(script_args_at, "_script-args-at", "line [string!]") {
    std::string line = string::to_utf8(stack::arguments);
    bool quoted = false;
    size_t at = line.size();
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
            at = i;
            break;
        }
        if (c == '"') quoted = !quoted;
    }
    // Characters, not bytes: those before `at` that begin one.
    uint32_t index = 1;
    for (size_t i = 0; i < at; i++) index += (uint8_t(line[i]) & 0xC0) != 0x80;
    Cell n{TYPE_INTEGER, 0, index, 0};
    stack::store_result_only(&n);
}

// The arguments exactly as the process received them, as a block of strings.
VYX_ROUTINE(boot_argv, "_boot-argv", "") {
    platform::uses_process_state("the command line");
    collector::Rooted<1> r;
    blk::make_at(&r[0], arguments.size());
    for (const std::string& a : arguments) {
        Cell* top = stack::top;
        Cell s = *push_text(a);
        blk::append(&r[0], &s);
        stack::top = top;
    }
    stack::store_result_only(&r[0]);
}

// _routine name spec body: the registered routine of that name, with the
// spec and body given here (the body is kept for reflection only). A name
// the registry lacks stops the boot.
// A spec that does not match the routine's declaration stops the boot too.
VYX_ROUTINE(make_routine, "_routine", "name [string!] spec [block!] body [string!]") {
    Cell* args = stack::arguments;
    std::string name = string::to_utf8(&args[0]);
    const routines::Entry* e = routines::find(name);
    std::string fault = e ? spec_difference(*e, &args[1]) : "no routine named " + name + " in the runtime";
    if (!fault.empty()) {
        flush_output();
        std::fprintf(stderr, "*** Boot error: %s\n", fault.c_str());
        std::fflush(stderr);
        std::exit(254);
    }
    Cell spec = args[1], body = args[2];
    Cell v = *routine::push_new(&spec, &body, routine::register_code(e->code), false);
    stack::store_result_only(&v);
}

// The global context as an object: system/words.
VYX_ROUTINE(system_words, "_system-words", "") {
    Cell v = *object::wrap_context(context::global, uint32_t(-1));
    stack::store_result_only(&v);
}

// The error catalog object the runtime built: system/catalog/errors.
VYX_ROUTINE(error_catalog, "_error-catalog", "") {
    Cell v = *error::catalog();
    stack::store_result_only(&v);
}

// The VYXBIN codec's entries.
VYX_ROUTINE(vyxbin_encode, "codecs/vyxbin/encode*", "data [any-type!] compact? [logic!]") {
    const Cell* flag = stack::arguments + 1;
    vyxbin::encode_value(stack::arguments, logic::truth(flag));
}
VYX_ROUTINE(vyxbin_decode, "codecs/vyxbin/decode", "payload [any-type!]") { vyxbin::decode_value(stack::arguments); }

// The version string and the build values that follow the modules in the
// boot data.
void boot_after_modules(unsigned n) {
    Cell v = *library::boot_literal(1 + blk::length(library::boot_literal(0)) + n);
    stack::store_result_only(&v);
}
VYX_ROUTINE(boot_version, "_boot-version", "") { boot_after_modules(0); }
VYX_ROUTINE(boot_build, "_boot-build", "") { boot_after_modules(1); }

}  // namespace

void set_command_line(int argc, char** argv) {
    arguments.assign(argv, argv + argc);
}

namespace {

std::string molded(const Cell* value) {
    collector::Rooted<2> r;
    r[0] = *value;
    string::make_at(&r[1], 16);
    auto mold = reinterpret_cast<act::Mold>(get_handler(type_of(&r[0]), A_MOLD));
    mold(&r[0], &r[1], false, false, true, NO_LIMIT, 0);
    return string::to_utf8(&r[1]);
}

// The signature of a compact spec text: its words (with their /, :, ' marks)
// and brackets, doc strings left out.
std::vector<std::string_view> signature(std::string_view spec) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    for (std::string_view t = routines::detail::next_token(spec, i); !t.empty(); t = routines::detail::next_token(spec, i))
        tokens.push_back(t);
    return tokens;
}

// Whether a spec block's values, doc strings left out, spell the tokens from
// `at` on; `at` moves past what matched. With `locals_aside` the block ends
// at its /local. Allocates nothing.
bool same_signature(Node block, const std::vector<std::string_view>& tokens, size_t& at, bool locals_aside) {
    for (uint32_t i = 0; i < blk::size(block); i++) {
        const Cell* c = blk::at(block, i);
        int t = type_of(c);
        if (t == TYPE_STRING) continue;
        if (locals_aside && t == TYPE_REFINEMENT &&
            symbol::resolve(word::symbol_of(c)) == symbol::resolve(int32_t(words::local.data2)))
            return true;
        if (t == TYPE_BLOCK) {
            if (at >= tokens.size() || tokens[at++] != "[" || !same_signature(c->data2, tokens, at, false))
                return false;
            if (at >= tokens.size() || tokens[at++] != "]") return false;
            continue;
        }
        std::string_view prefix = t == TYPE_REFINEMENT ? "/" : t == TYPE_GET_WORD ? ":" : t == TYPE_LIT_WORD ? "'" : "";
        std::string_view suffix = t == TYPE_SET_WORD ? ":" : "";
        if (t != TYPE_WORD && prefix.empty() && suffix.empty()) return false;
        if (at >= tokens.size()) return false;
        std::string_view token = tokens[at++], name = symbol::name_view(word::symbol_of(c));
        if (token.size() != prefix.size() + name.size() + suffix.size() || !token.starts_with(prefix) ||
            !token.ends_with(suffix) || token.substr(prefix.size(), name.size()) != name)
            return false;
    }
    return true;
}

}  // namespace

std::string spec_difference(const routines::Entry& entry, const Cell* spec) {
    return spec_difference(std::string("routine ") + entry.name, entry.spec, spec, false);
}

std::string spec_difference(const std::string& what, const char* declaration, const Cell* spec, bool locals_aside) {
    std::vector<std::string_view> tokens = signature(declaration);
    size_t at = 0;
    if (type_of(spec) == TYPE_BLOCK && same_signature(spec->data2, tokens, at, locals_aside) && at == tokens.size())
        return "";
    collector::Rooted<1> declared;
    lexer::load_block(&declared[0], declaration);
    return "the spec of " + what + " differs from its declaration in the runtime\n" + "  library: " + molded(spec) +
           "\n  runtime: " + molded(&declared[0]);
}

Cell* push_routine(const routines::Entry& entry) {
    collector::Rooted<1> spec;
    helpers::spec_from_text(entry.spec, &spec[0]);
    return routine::push_new(&spec[0], nullptr, routine::register_code(entry.code), false);
}

void bind_boot_words() {
    Cell* base = stack::top;
    for (const routines::Entry* e = routines::begin(); e != routines::end(); e++) {
        if (e->name[0] != '_') continue;
        Cell value = *push_routine(*e);
        Cell w = word::load(e->name);
        context::set(&w, &value);
        stack::top = base;
    }
}

void unset_boot_words() {
    for (const routines::Entry* e = routines::begin(); e != routines::end(); e++) {
        if (e->name[0] != '_') continue;
        Cell w = word::load(e->name);
        Cell unset{TYPE_UNSET, 0, 0, 0};
        context::set(&w, &unset);
    }
}

}  // namespace vyx::boot_routines
