#include "runtime/platform/pages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define VYX_FIBER_NOTES 1
#endif
#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace vyx::platform {

void advise_huge_pages(void* address, size_t size) {
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    uintptr_t first = (start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    uintptr_t last = (start + size) & ~uintptr_t(HUGE_PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {

// A mapping of `size` bytes whose start is a multiple of HUGE_PAGE, the
// system asked to back it with huge pages: the first touch of each 2 MB then
// costs one fault, not 512 (a fault is several microseconds, far more than
// clearing the page). Null when the system refuses.
void* map_huge(size_t size, int prot) {
    size_t span = size + HUGE_PAGE;
    void* raw = mmap(nullptr, span, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    if (aligned > start) munmap(raw, aligned - start);
    size_t tail = start + span - (aligned + size);
    if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
    advise_huge_pages(p, size);
    return p;
}

// What alloc_pages maps for `size` bytes: from half a huge page up to one,
// one whole huge page (a 1 MB series frame is filled at once at start-up:
// one fault where there would be 257); above, the size itself, its whole
// huge pages first.
size_t mapped_size(size_t size) { return size >= HUGE_PAGE / 2 && size < HUGE_PAGE ? HUGE_PAGE : size; }

}  // namespace

void* alloc_pages(size_t size, bool executable) {
    int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    if (size >= HUGE_PAGE / 2) return map_huge(mapped_size(size), prot);
    void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void* alloc_pages_at(void* address, size_t size) {
#ifndef MAP_FIXED_NOREPLACE
    constexpr int MAP_FIXED_NOREPLACE = 0x100000;
#endif
    size = mapped_size(size);
    void* p = mmap(address, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // A system older than the flag takes the address as a hint only.
    if (p != address) {
        munmap(p, size);
        return nullptr;
    }
    if (size >= HUGE_PAGE / 2) advise_huge_pages(p, size);
    return p;
}

bool free_pages(void* address, size_t size) { return munmap(address, mapped_size(size)) == 0; }

namespace {
void advise_pages(const void* address, size_t size, int advice) {
    uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(PAGE - 1);
    uintptr_t last = (reinterpret_cast<uintptr_t>(address) + size + PAGE - 1) & ~(PAGE - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}
}  // namespace

// Both from Linux 5.14 on; older systems refuse them.
void populate_pages(void* address, size_t size) {
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    advise_pages(address, size, MADV_POPULATE_WRITE);
}

void* reserve_lazy_pages(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

namespace {

// The main program's loaded segments, as its program headers give them.
struct Loaded {
    uintptr_t base = 0;
    const ElfW(Phdr)* headers = nullptr;
    int count = 0;
};

Loaded main_program() {
    Loaded l;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* l = static_cast<Loaded*>(data);
            l->base = info->dlpi_addr;
            l->headers = info->dlpi_phdr;
            l->count = info->dlpi_phnum;
            return 1;  // the main program comes first
        },
        &l);
    return l;
}

// The mapped first page of the executable's file (its ELF header), or null.
const uint8_t* first_page(const Loaded& l) {
    for (int i = 0; i < l.count; i++)
        if (l.headers[i].p_type == PT_LOAD && l.headers[i].p_offset == 0)
            return reinterpret_cast<const uint8_t*>(l.base + l.headers[i].p_vaddr);
    return nullptr;
}

// The file offset of the loaded byte at `address` (in a segment's file
// bytes), or -1.
off_t file_offset(const Loaded& l, uintptr_t address) {
    for (int i = 0; i < l.count; i++) {
        const auto& ph = l.headers[i];
        uintptr_t start = l.base + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && address >= start && address - start < ph.p_filesz)
            return off_t(ph.p_offset + (address - start));
    }
    return -1;
}

constexpr size_t PROBE_BYTES = 64;

bool read_exactly(int fd, void* into, size_t size, off_t at) {
    auto* to = static_cast<uint8_t*>(into);
    while (size > 0) {
        ssize_t n = pread(fd, to, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        at += n;
        size -= size_t(n);
    }
    return true;
}

// The executable's file, opened to read loaded bytes from, when it still
// holds them: its first page (the ELF header, the program headers and the
// build's identifying note, all of which the loader has read already) is the
// mapped one. A file rewritten since the process started gives -1, and the
// caller copies from memory. VYX_FORCE_OTHER_EXE names a file to open in its
// place, for the check that other bytes are refused.
int open_executable(const Loaded& l) {
    const uint8_t* mapped = first_page(l);
    if (!mapped) return -1;
    const char* other = std::getenv("VYX_FORCE_OTHER_EXE");
    int fd = open(other && *other ? other : "/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    uint8_t page[PAGE];
    if (!read_exactly(fd, page, PAGE, 0) || std::memcmp(page, mapped, PAGE) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool copy_executable_data(const ExecutableCopy* copies, size_t count) {
    Loaded l = main_program();
    int fd = -1;
    bool copied = true;
    for (size_t i = 0; copied && i < count; i++) {
        const ExecutableCopy& c = copies[i];
        off_t at = file_offset(l, reinterpret_cast<uintptr_t>(c.address));
        if (at < 0 || (fd < 0 && (fd = open_executable(l)) < 0)) return false;
        // One request maps the destination: where the system gives no huge
        // pages, the read would otherwise fault on each page in turn.
        populate_pages(c.into, c.size);
        // Its first bytes (a page of the source touched, the rest left
        // alone) must have come back as they lie.
        copied = read_exactly(fd, c.into, c.size, at) &&
                 std::memcmp(c.into, c.address, std::min(c.size, PROBE_BYTES)) == 0;
    }
    if (fd >= 0) close(fd);
    return copied;
}

bool protect_pages(void* address, size_t size, bool access) {
    return mprotect(address, size, access ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

namespace {

const void* stack_low = nullptr;

// What runs on the own stack, and where the caller's stack lies (for the
// address sanitizer, which must be told of every switch between stacks).
struct OnStack {
    void (*fn)(void*);
    void* arg;
    const void* caller_bottom;
    size_t caller_size;
};

void enter(void* p) {
    auto* s = static_cast<OnStack*>(p);
#ifdef VYX_FIBER_NOTES
    __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
    s->fn(s->arg);
#ifdef VYX_FIBER_NOTES
    __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
}

#if defined(__x86_64__)
// Calls fn(arg) with the stack pointer at `top`. Its frame is chained through
// rbp, and its unwind table says so: a backtrace or an unwinding from fn
// passes through it to the caller's frames.
extern "C" void vyx_call_on_stack(void* arg, void (*fn)(void*), void* top);
asm(R"(
    .section .text.vyx_call_on_stack, "ax", @progbits
    .p2align 4
    .globl vyx_call_on_stack
    .hidden vyx_call_on_stack
    .type vyx_call_on_stack, @function
vyx_call_on_stack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdx, %rsp
    callq *%rsi
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size vyx_call_on_stack, .-vyx_call_on_stack
    .text
)");

void call_on_stack(OnStack* s, void* low, size_t size) {
    vyx_call_on_stack(s, enter, static_cast<uint8_t*>(low) + size);
}
#else
ucontext_t caller_context;
OnStack* started = nullptr;

void start() { enter(started); }

void call_on_stack(OnStack* s, void* low, size_t size) {
    ucontext_t own;
    getcontext(&own);
    own.uc_stack.ss_sp = low;
    own.uc_stack.ss_size = size;
    own.uc_link = &caller_context;
    started = s;
    makecontext(&own, start, 0);
    swapcontext(&caller_context, &own);
}
#endif

}  // namespace

bool run_on_own_stack(size_t size, void (*fn)(void*), void* arg) {
    constexpr size_t STACK_PRESENT = 6 * PAGE;
    size = (size + PAGE - 1) & ~(PAGE - 1);
    if (size < STACK_PRESENT) size = STACK_PRESENT;
    void* p = mmap(nullptr, size + PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return false;
    void* low = static_cast<uint8_t*>(p) + PAGE;
    if (mprotect(low, size, PROT_READ | PROT_WRITE) != 0) {
        munmap(p, size + PAGE);
        return false;
    }
    // The top of the stack, which every run reaches (a start-up five pages
    // deep), made present in one request instead of a fault per page.
    populate_pages(static_cast<uint8_t*>(low) + size - STACK_PRESENT, STACK_PRESENT);
    OnStack s{fn, arg, nullptr, 0};
    stack_low = low;
#ifdef VYX_FIBER_NOTES
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, low, size);
#endif
    call_on_stack(&s, low, size);
#ifdef VYX_FIBER_NOTES
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
    stack_low = nullptr;
    munmap(p, size + PAGE);
    return true;
}

const void* own_stack_low() { return stack_low; }

}  // namespace vyx::platform
