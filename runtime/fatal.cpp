/*
 * Turns fatal conditions into a report and an immediate exit. install_fatal_handlers sends
 * SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP to on_signal on a separate 64 KiB stack. on_signal
 * maps the signal and its si_code to a numeric code, and takes the faulting instruction's offset
 * from the executable's load base. It then calls fatal_error, which puts the terminal back, writes
 * out pending console output, prints the code, its message and the offset, and ends with _Exit.
 */
#include "runtime/fatal.h"

#include <link.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "runtime/console_output.h"
#include "runtime/platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace vyx {

namespace {

// Indexed by codes 1 through 22; entry 0 is never read, since code 0 exits without a report.
const char* const MESSAGES[] = {
    nullptr, "access violation", "invalid alignment", "breakpoint", "single step", "bounds exceeded",
    "float denormal operan", "float divide by zero", "float inexact result", "float invalid operation",
    "float overflow", "float stack check", "float underflow", "integer divide by zero",
    "integer overflow", "privileged instruction", "invalid virtual address", "illegal instruction",
    "non-continuable exception", "stack error or overflow", "invalid disposition", "guard page",
    "invalid handle",
};

// Writes straight to descriptor 1 with write(2) and retries after EINTR; any other failure drops
// the rest without a word.
void write_all(const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(1, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= size_t(w);
    }
}

// Load base of the executable, so that reported addresses are stable offsets.
uintptr_t load_base() {
    uintptr_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr;
            return 1;  // the first entry is the executable
        },
        &base);
    return base;
}

uint8_t* alt_stack = nullptr;

void on_signal(int sig, siginfo_t* info, void* context) {
    uintptr_t pc = 0;
#if defined(__x86_64__)
    pc = uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
    // Cut to 32 bits for the report: a pc of 0x555555556234 with a base of 0x555555554000 gives
    // 0x2234, printed as 00002234h.
    uint32_t address = uint32_t(pc - load_base());
    int code = 99;
    switch (sig) {
    case SIGSEGV:
    case SIGBUS: {
        // A fault just below the stack pointer is the stack running out.
        uintptr_t fault = reinterpret_cast<uintptr_t>(info->si_addr);
        uintptr_t sp = 0;
#if defined(__x86_64__)
        sp = uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#endif
        // The codes index MESSAGES: 2 for a misaligned access, 19 for a fault within 64 KiB on
        // either side of the stack pointer, and 1 for any other fault.
        code = (sig == SIGBUS && info->si_code == BUS_ADRALN) ? 2
               : (sp && fault + 65536 >= sp && fault <= sp + 65536) ? 19
                                                                     : 1;
        break;
    }
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV: code = 13; break;
        case FPE_INTOVF: code = 14; break;
        case FPE_FLTDIV: code = 7; break;
        case FPE_FLTOVF: code = 10; break;
        case FPE_FLTUND: code = 12; break;
        case FPE_FLTRES: code = 8; break;
        case FPE_FLTINV: code = 9; break;
        // A subscript out of range is reported as bounds exceeded.
        case FPE_FLTSUB: code = 5; break;
        default: code = 99;
        }
        break;
    case SIGILL:
        code = info->si_code == ILL_PRVOPC ? 15 : 17;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitized builds stop undefined behaviour at a trap: say where,
        // on the error stream, before the report every build makes.
        {
            char where[512];
            __sanitizer_symbolize_pc(reinterpret_cast<void*>(pc), "%F %L", where, sizeof where);
            std::fprintf(stderr, "undefined behaviour trapped %s\n", where);
            __sanitizer_print_stack_trace();
        }
#endif
        break;
    case SIGTRAP: code = 3; break;
    default: code = 99;
    }
    fatal_error(code, address);
}

}  // namespace

const char* fatal_message(int code) {
    // Codes 1 to 22 come from MESSAGES and the named FATAL_ codes follow; any other code gets a
    // text of its own, never null.
    if (code >= 1 && code <= 22) return MESSAGES[code];
    switch (code) {
    case FATAL_NO_MEMORY: return "out of memory";
    case FATAL_NO_CATCH: return "no CATCH for THROW";
    case FATAL_ASSERTION: return "assertion failed";
    case FATAL_UNKNOWN: return "unknown error";
    case FATAL_NO_CASE: return "no value matched in CASE";
    case FATAL_NO_SWITCH: return "no value matched in SWITCH";
    default: return "unknown error code!";
    }
}

[[noreturn]] void fatal_error(int code, uint32_t address) {
    // The terminal settings go back before anything is written.
    platform::restore_terminal();
    // what the program printed before comes out first
    write_out_before_exit();
    if (code != 0) {
        std::fflush(stdout);
        char line[160];
        int n = std::snprintf(line, sizeof line, "\n*** Runtime Error %d: %s\n*** at: %08Xh\n", code,
                              fatal_message(code), unsigned(address));
        if (n > 0) write_all(line, size_t(n));
    } else {
        std::fflush(stdout);
    }
    // _Exit skips exit handlers and static destructors; the status keeps only the low 8 bits, as a
    // process exit status holds no more.
    std::_Exit(code & 255);
}

void install_fatal_handlers() {
    if (!alt_stack) {
        // The alternate stack lets the handler run when the fault is the main stack running out;
        // it is set up once and kept for the life of the process.
        size_t size = 1 << 16;
        alt_stack = static_cast<uint8_t*>(std::malloc(size));
        stack_t ss{};
        ss.ss_sp = alt_stack;
        ss.ss_size = size;
        sigaltstack(&ss, nullptr);
    }
    struct sigaction sa{};
    sa.sa_sigaction = on_signal;
    // SA_RESETHAND restores the default action on entry, so a second fault inside the handler ends
    // the process by the signal instead of re-entering it.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigaction(sig, &sa, nullptr);
    // A closed pipe is a write error for the output layer, not a reason to die.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace vyx
