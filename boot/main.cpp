// The process entry: prepares the process, brings the runtime up and hands
// over to the console's launcher, library code that reads the command line
// and runs the script it names or the interactive loop.
#include <sys/mman.h>
#include <sys/time.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/boot_routines.h"
#include "boot/init.h"
#include "boot/print_line.h"
#include "boot/top_level.h"
#include "boot/startup_split.h"
#include "datatypes/error.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/protect.h"
#include "runtime/console_output.h"
#include "runtime/raise.h"
#include "runtime/fatal.h"
#include "runtime/platform/pages.h"

// Under the address sanitizer, processor faults stay ours: the fatal report
// and its status are part of what the executable promises.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
#endif

// The objects of .bss a start-up touches, and the functions it runs, which
// the Release link places side by side between these pairs of symbols
// (other builds define none).
extern "C" char vyx_startup_bss_begin[] __attribute__((weak));
extern "C" char vyx_startup_bss_end[] __attribute__((weak));
extern "C" const char vyx_startup_text_begin[] __attribute__((weak));
extern "C" const char vyx_startup_text_end[] __attribute__((weak));
// The constants: from the first page after the code (where the link begins
// them) to the end of the start-up's own, less the library's boot data, which
// is read from the file, not through its mapping.
extern "C" const char __etext[] __attribute__((weak));
extern "C" const char vyx_startup_rodata_end[] __attribute__((weak));
extern "C" const uint8_t vyx_boot_data[];
extern "C" const uint8_t vyx_boot_data_end[];

namespace {

// Their pages made present in one request each, before the static
// constructors (which touch many of them) run: the code's first, read from
// the file (each fault on code maps the pages around it, but the code a
// start-up runs spans some 180 of them, and the calls below are among it);
// then the constants' (the start-up reads some across a third of a megabyte
// of them, a fault apiece where a request maps them all); then the objects'
// in one huge page (the link begins them on one, and the stacks, the
// decoded-record table's first page and the node table's first nodes follow
// them in it), which the system is asked for first.
void populate_startup_data(int, char**, char**) {
#ifndef MADV_POPULATE_READ
    constexpr int MADV_POPULATE_READ = 22;
#endif
    // The system's call itself, not a function of the code not yet present.
    auto page = [](const void* p) { return reinterpret_cast<uintptr_t>(p) & ~uintptr_t(vyx::platform::PAGE - 1); };
    auto populate = [](uintptr_t from, uintptr_t to) {
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
    };
    const char* code = vyx_startup_text_begin;
    const char* code_end = vyx_startup_text_end;
    if (code && code_end > code) populate(page(code), reinterpret_cast<uintptr_t>(code_end));
    const char* constants = __etext;
    const char* constants_end = vyx_startup_rodata_end;
    if (constants && constants_end > constants) {
        uintptr_t from = page(constants) + vyx::platform::PAGE;
        uintptr_t boot = page(vyx_boot_data), boot_end = page(vyx_boot_data_end);
        uintptr_t to = page(constants_end) + vyx::platform::PAGE;
        if (boot >= from && boot_end < to) {
            populate(from, boot);
            populate(boot_end, to);
        } else {
            populate(from, to);
        }
    }
    char* begin = vyx_startup_bss_begin;
    char* end = vyx_startup_bss_end;
    if (begin && end > begin) {
        vyx::platform::advise_huge_pages(begin, vyx::platform::HUGE_PAGE);
        vyx::platform::populate_pages(begin, size_t(end - begin));
    }
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const populate_early)(int, char**, char**) = populate_startup_data;

// A real integer division by zero inside the runtime, to see the fatal report
// that the processor fault produces (a test hook).
__attribute__((no_sanitize("undefined"))) int divide_by_zero() {
    volatile int zero = 0;
    volatile int one = 1;
    return one / zero;
}

// Undefined behaviour in the runtime (a shift past the width), to see how a
// sanitized build stops it: at a trap, reported as an illegal instruction
// with the place on the error stream. Other builds trap the same way here.
int undefined_shift() {
    volatile int by = 40;
#if defined(__SANITIZE_ADDRESS__)
    return 1 << by;
#else
    if (by) __builtin_trap();
    return 0;
#endif
}

// The test hook: VYX_TEST_HALT_AFTER_MS asks for one halt once the process
// has run that many milliseconds of processor time after start-up, as a key
// that stops an evaluation would. Processor time, not the clock's: on a busy
// machine the console's own start may take seconds of the clock, and the
// halt must still find the entry running.
void arm_halt_hook() {
    const char* ms = std::getenv("VYX_TEST_HALT_AFTER_MS");
    if (!ms) return;
    struct sigaction sa{};
    sa.sa_handler = [](int) { vyx::interp::request_halt(); };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPROF, &sa, nullptr);
    long n = std::atol(ms);
    itimerval t{};
    t.it_value.tv_sec = n / 1000;
    t.it_value.tv_usec = (n % 1000) * 1000;
    setitimer(ITIMER_PROF, &t, nullptr);
}

// After start-up: the console's launcher, which runs the script named on
// the command line or the loop; answers the exit status (0 when it returns:
// the console ends the process itself otherwise).
int hand_over() {
    vyx::install_stop_signals();
    arm_halt_hook();
    vyx::startup_split::lap(vyx::startup_split::HAND_OVER);
    vyx::startup_split::report();
    vyx::Cell* code = vyx::begin_top_level();
    vyx::protect::Guard guard;
    bool done = guard.run([&] {
        vyx::lexer::load_block(code, "cli-console-ctx/launch");
        vyx::interp::eval_whole_block(code, false);
    });
    if (done) return 0;
    vyx::print_line(vyx::error::report(guard.error()));
    return -2;
}

struct Args {
    int argc;
    char** argv;
    int status;
};

void run(void* p) {
    auto* a = static_cast<Args*>(p);
    if (const char* f = std::getenv("VYX_FORCE_FATAL"); f && std::strcmp(f, "divide") == 0) {
        a->status = divide_by_zero();
        return;
    }
    if (const char* f = std::getenv("VYX_FORCE_FATAL"); f && std::strcmp(f, "undefined") == 0) {
        a->status = undefined_shift();
        return;
    }
    vyx::startup_split::begin();
    vyx::boot_routines::set_command_line(a->argc, a->argv);
    try {
        vyx::init_runtime();
    } catch (const vyx::VyxError& e) {
        // Nothing can catch an error this early: report it plainly and end.
        a->status = vyx::error::report_uncaught(e);
        return;
    }
    a->status = hand_over();
}

}  // namespace

int main(int argc, char** argv) {
    vyx::install_fatal_handlers();
    // The interpreter recurses on the C stack; give it room enough that the
    // language's own stack limits are always reached first.
    Args args{argc, argv, 0};
    if (!vyx::platform::run_on_own_stack(size_t(512) << 20, run, &args)) vyx::fatal_error(vyx::FATAL_NO_MEMORY);
    // Output that could not be written is a failure of the whole run.
    return vyx::exit_status(args.status);
}
