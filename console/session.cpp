// The console's session with its terminal: the window title, Ctrl-C
// during an entry's evaluation, the settings file an interrupt keeps, and
// warnings on standard error.
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "datatypes/binary.h"
#include "datatypes/routine_table.h"
#include "datatypes/string.h"
#include "evaluator/interpreter.h"
#include "runtime/console_output.h"
#include "runtime/output.h"
#include "runtime/platform/files.h"
#include "runtime/platform/platform.h"
#include "runtime/stack.h"

namespace vyx::console {

namespace {

// ------------------------------------------------------------ Ctrl-C

// While the console evaluates an entry typed at a terminal, Ctrl-C (SIGINT,
// the terminal being out of raw mode then) asks the evaluation to halt at
// its next poll point, and the console reads the next entry. A second one
// during the same entry within a second, or one while the first is still
// not served (a long native), ends the process as any SIGINT does, after
// writing the settings file as it stood when the entry began: the
// session's history is kept.
std::atomic<bool> interruptible{false};
std::atomic<int64_t> last_interrupt{-1};
// Set when the terminal showed the Ctrl-C that asked for the halt as "^C"
// where the cursor was: the halt's report then starts on a line of its own.
std::atomic<bool> interrupt_echoed{false};

// The settings file's path, its temporary sibling and its text, kept twice:
// the handler reads the one `kept` names while the other is filled.
struct Settings {
    std::string path, temp;
    std::vector<uint8_t> bytes;
};
Settings settings[2];
std::atomic<int> kept{-1};

int64_t now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool take_interrupt() {
    if (!interruptible.load()) return false;
    int64_t now = now_ms(), last = last_interrupt.exchange(now);
    bool pending = (interp::poll_word.load() & interp::POLL_HALT) != 0;
    if (pending || (last >= 0 && now - last < 1000)) return false;
    interp::request_halt();
    // tcgetattr is safe in a signal handler. A view has the terminal in raw
    // mode: it echoes nothing.
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO) && (t.c_lflag & ECHOCTL))
        interrupt_echoed.store(true);
    return true;
}

void keep_settings_on_interrupt() {
    int k = kept.load();
    if (k < 0) return;
    const Settings& s = settings[k];
    platform::replace_file(s.path.c_str(), s.temp.c_str(), s.bytes.data(), s.bytes.size());
}

}  // namespace

VYX_ROUTINE(console_interruptible, "console-interruptible",
            R"~("while on, Ctrl-C halts the evaluation; whether it is" on? [logic!] return: [logic!])~") {
    // Only input typed at a terminal: a script or piped input is ended by
    // Ctrl-C as before.
    bool on = stack::arguments[0].data1 != 0 && typed_input();
    static bool hooked = false;
    if (on && !hooked) hooked = (set_interrupt_hooks(take_interrupt, keep_settings_on_interrupt), true);
    // A request not served before the entry ended is not the next entry's,
    // nor does a Ctrl-C of an entry count as the first of two for the next.
    interp::poll_word.fetch_and(~uint32_t(interp::POLL_HALT));
    last_interrupt.store(-1);
    interrupt_echoed.store(false);
    interruptible.store(on);
    Cell answer{TYPE_LOGIC, on ? 1u : 0u, 0, 0};
    stack::store_result_only(&answer);
}

VYX_ROUTINE(console_line_open, "console-line-open?",
            R"~("true when the cursor stands inside a line: after printed text, or the terminal's echo of Ctrl-C" return: [logic!])~") {
    bool open = interrupt_echoed.exchange(false) || output_column() != 0;
    Cell answer{TYPE_LOGIC, open ? 1u : 0u, 0, 0};
    stack::store_result_only(&answer);
}

VYX_ROUTINE(keep_settings, "keep-settings",
            R"~("the settings file an interrupt that ends the console writes" file [file!] data [binary!])~") {
    int next = kept.load() == 0 ? 1 : 0;
    Settings& s = settings[next];
    s.path = string::to_utf8(&stack::arguments[0]);
    s.temp = platform::sibling_temp(s.path.c_str());
    Cell data = stack::arguments[1];
    const uint8_t* p = binary::rs_head(&data);
    s.bytes.assign(p, p + binary::rs_length(&data));
    kept.store(next);
    stack::arguments->header = TYPE_UNSET;
}

VYX_ROUTINE(console_init, "console-init", R"~("sets the console window's title and starts its terminal" str [string!])~") {
    // Only a console shows a title: output sent to a terminal while input
    // comes from elsewhere gets nothing but what the program prints.
    if (platform::is_terminal(STDIN_FILENO) && console_flag()) {
        std::string title = "\x1b]0;" + string::to_utf8(stack::arguments) + "\x07";
        write_raw_output(title.data(), title.size());
    }
    start_editor();
    stack::arguments->header = TYPE_UNSET;
}

VYX_ROUTINE(on_terminals, "console-on-terminals?",
            R"~("true when standard input and output are terminals" return: [logic!])~") {
    Cell answer{TYPE_LOGIC, platform::is_terminal(STDIN_FILENO) && platform::is_terminal(output_fd()) ? 1u : 0u, 0, 0};
    stack::store_result_only(&answer);
}

VYX_ROUTINE(write_warning, "write-warning", R"~("writes a line to standard error" text [string!])~") {
    std::string text = string::to_utf8(stack::arguments) + "\n";
    flush_output();
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    stack::arguments->header = TYPE_UNSET;
}

}  // namespace vyx::console
