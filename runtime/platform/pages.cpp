#include "runtime/platform/pages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

bool free_pages(void* address, size_t size) { return munmap(address, mapped_size(size)) == 0; }

void* reserve_lazy_pages(size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

namespace {

// The executable's file offset of its loaded byte at `address` (the main
// program's segment that holds it), or -1.
off_t executable_offset(const void* address) {
    struct Find {
        uintptr_t address;
        off_t offset = -1;
    } find{reinterpret_cast<uintptr_t>(address)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* f = static_cast<Find*>(data);
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const auto& ph = info->dlpi_phdr[i];
                uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && f->address >= start && f->address - start < ph.p_filesz)
                    f->offset = off_t(ph.p_offset + (f->address - start));
            }
            return 1;  // the main program comes first
        },
        &find);
    return find.offset;
}

}  // namespace

bool copy_executable_data(void* into, const void* address, size_t size) {
    off_t at = executable_offset(address);
    if (at < 0) return false;
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto* to = static_cast<uint8_t*>(into);
    while (size > 0) {
        ssize_t n = pread(fd, to, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        to += n;
        at += n;
        size -= size_t(n);
    }
    close(fd);
    return size == 0;
}

bool protect_pages(void* address, size_t size, bool access) {
    return mprotect(address, size, access ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

}  // namespace vyx::platform
