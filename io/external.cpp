#include "io/external.h"

#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/string.h"
#include "runtime/console_output.h"
#include "runtime/platform/process.h"
#include "runtime/raise.h"
#include "runtime/unicode.h"

namespace vyx::external {

namespace {

// The most bytes one stream may bring into a series (as for a file read).
constexpr uint64_t MAX_CAPTURE_BYTES = 0x7FFF0000;

// The bytes a redirection value stands for, or its path for a file!.
void prepare_input(const Cell* value, platform::Stream& s, std::vector<uint8_t>& keep) {
    switch (type_of(value)) {
    case TYPE_FILE:
        s.kind = platform::Stream::FILE_PATH;
        s.path = unicode::system_bytes(string::to_utf8(value));
        return;
    case TYPE_BINARY: {
        Cell b = *value;
        const uint8_t* p = binary::rs_head(&b);
        keep.assign(p, p + binary::rs_length(&b));
        break;
    }
    default:
        binary::external_utf8(value, -1, keep);
        break;
    }
    s.kind = platform::Stream::DATA;
    s.data = keep.data();
    s.size = keep.size();
}

void prepare_output(const Cell* value, bool console, platform::Stream& s) {
    if (!value) {
        s.kind = console ? platform::Stream::PARENT : platform::Stream::NUL;
    } else if (type_of(value) == TYPE_FILE) {
        s.kind = platform::Stream::FILE_PATH;
        s.path = unicode::system_bytes(string::to_utf8(value));
    } else {
        s.kind = platform::Stream::CAPTURE;
        s.max_capture = MAX_CAPTURE_BYTES;
    }
}

// The text as one word for /bin/sh: in single quotes, each quote of its own
// written '\''.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void append_output(const Cell* target, platform::Bytes& bytes) {
    if (!target || bytes.size() == 0 || type_of(target) == TYPE_FILE) return;
    Cell t = *target;
    if (type_of(&t) == TYPE_BINARY) {
        binary::rs_insert(&t, 0, bytes.data(), uint32_t(bytes.size()));
        return;
    }
    std::string text = unicode::repair_utf8(bytes.data(), bytes.size());
    // Each ill-formed byte grows to three.
    if (text.size() > MAX_CAPTURE_BYTES) raise_error(err::script_too_long);
    unicode::load_utf8_string(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), t.data2, nullptr,
                              true);
}

}  // namespace

int64_t call_run(const Cell* command, bool wait, bool console, bool shell, const Cell* in, const Cell* out,
                 const Cell* err) {
    std::string cmd = unicode::system_bytes(string::to_utf8(command));
    if (cmd.empty()) return 0;
    if (cmd.find('\0') != std::string::npos) return -1;
    platform::SpawnRequest r;
    std::vector<uint8_t> input;
    if (in) prepare_input(in, r.in, input);
    else r.in.kind = platform::Stream::PARENT;
    prepare_output(out, console, r.out);
    prepare_output(err, console, r.err);
    r.wait = wait || console || in || out || err;
    // A file! names one program, blanks and quotes included; the shell gets
    // it quoted.
    bool program = type_of(command) == TYPE_FILE;
    std::string shell_cmd = program ? shell_quoted(cmd) : cmd;
    if (shell) r.argv = {"/bin/sh", "-c", shell_cmd};
    else r.argv = program ? std::vector<std::string>{cmd} : platform::split_command(cmd);
    // Whatever we have written so far comes before the child's output.
    flush_output();
    bool not_found = r.argv.empty();
    int64_t result = not_found ? -1 : platform::spawn(r, not_found);
    if (not_found && !shell) {
        // Not a program: the shell may know it (a built-in, a function, a path with blanks).
        r.argv = {"/bin/sh", "-c", shell_cmd};
        result = platform::spawn(r, not_found);
    }
    if (r.out.too_long || r.err.too_long) raise_error(err::script_too_long);
    append_output(out, r.out.captured);
    append_output(err, r.err.captured);
    return result;
}

void browse(const Cell* target) {
    std::string text = string::to_utf8(target);
    if (text.find('\0') != std::string::npos) return;
    flush_output();
    platform::spawn_detached({"xdg-open", text});
}

}  // namespace vyx::external
