// The boot data generator: runs the runtime without the library and writes
// the library's boot data, which `vyx` embeds: a compact VYXBIN blob of the
// library's modules, then the image of the booted library.
//
// The blob: set-pairs first define the words of the datatypes;
// then come the literals: the manifest (the modules' paths in the order the
// boot defines them), one block per module (lexed, its header dropped, new
// lines kept, words global), the version string and the build values.
//
// The image (boot/library_image.h): the generator runs itself again, in a
// process of its own as plain as a process gets (no arguments, no
// environment, the root as its directory, no terminal), which initialises
// the runtime as `vyx` does, boots the library from that blob as a start-up
// evaluating it would, and writes what the boot made. A module that raises
// fails the run with its report and "*** In library module: " and its path;
// so does a statement that uses the process (its arguments, environment,
// directory, terminal, files, the clock) outside `_at-start`, named with its
// module. The image follows the blob from a page boundary, and a trailer
// ("VYXIMAGE" and the image's offset) ends the data.
//
// The output depends on nothing but these sources: two runs write the same
// bytes.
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
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot/boot_routines.h"
#include "boot/init.h"
#include "boot/library_image.h"
#include "boot/library_modules.h"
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
#include "runtime/fatal.h"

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

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    file.close();
    return bool(file);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::string text = read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// ------------------------------------------------------------ the image

struct ImageBuild {
    std::string modules, image;
    int status = 1;
};

// The second process: the runtime initialised as vyx initialises it, the
// library booted from the blob, its image written. On a thread with the
// room vyx gives its own.
void* build_image(void* p) {
    auto* job = static_cast<ImageBuild*>(p);
    std::vector<uint8_t> blob = read_bytes(job->modules);
    init_base();
    library_image::note_initialised();
    std::vector<uint8_t> image;
    library::build_image(blob.data(), blob.size(), image);
    shutdown_runtime();
    if (!write_file(job->image, image)) {
        std::fprintf(stderr, "gen_boot_data: cannot write %s\n", job->image.c_str());
        return nullptr;
    }
    job->status = 0;
    return nullptr;
}

int image_process(const char* modules, const char* image) {
    install_fatal_handlers();
    char program[] = "vyx";
    char* args[] = {program, nullptr};
    boot_routines::set_command_line(1, args);
    ImageBuild job{modules, image};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(512) << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_image, &job) != 0) return 1;
    pthread_join(thread, nullptr);
    return job.status;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char dir[PATH_MAX];
    return std::string(getcwd(dir, sizeof dir) ? dir : ".") + "/" + path;
}

// Runs this program as the image's process (see above); what it prints
// comes out on this one's standard error. Answers whether it wrote the image.
bool run_image_process(const std::string& modules, const std::string& image) {
    int out[2];
    if (pipe(out) != 0) return false;
    std::string m = absolute(modules), i = absolute(image);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int none = open("/dev/null", O_RDONLY);
        if (none < 0 || dup2(none, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0 || chdir("/") != 0) _exit(127);
        close(out[0]);
        char program[] = "gen_boot_data", flag[] = "--image";
        char* args[] = {program, flag, m.data(), i.data(), nullptr};
        char* env[] = {nullptr};
        execve("/proc/self/exe", args, env);
        _exit(127);
    }
    close(out[1]);
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fwrite(chunk, 1, size_t(n), stderr) != size_t(n)) break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--image") return image_process(argv[2], argv[3]);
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
    std::string modules = out + ".modules", image = out + ".image";
    bool made = write_file(modules, bytes) && run_image_process(modules, image);
    std::vector<uint8_t> booted = made ? read_bytes(image) : std::vector<uint8_t>();
    std::remove(modules.c_str());
    std::remove(image.c_str());
    if (!made) {
        std::fprintf(stderr, "gen_boot_data: the library's boot failed; no boot data written\n");
        return 1;
    }
    bytes.resize((bytes.size() + 4095) & ~size_t(4095), 0);
    size_t at = bytes.size();
    bytes.insert(bytes.end(), booted.begin(), booted.end());
    library::append_image_trailer(bytes, at);
    if (!write_file(out + ".tmp", bytes) || std::rename((out + ".tmp").c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "gen_boot_data: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
