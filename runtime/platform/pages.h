// Pages of virtual memory from the operating system.
#pragma once
#include <cstddef>

namespace vyx::platform {

constexpr size_t PAGE = 4096;
// A huge page: the first touch of one costs one fault, not 512. alloc_pages
// maps blocks from half this size up at its boundaries, asking the system
// to back them with huge pages.
constexpr size_t HUGE_PAGE = size_t(2) << 20;

// Reserves and commits `size` bytes, read-write (read-write-execute when asked).
// Returns null when the system refuses.
void* alloc_pages(size_t size, bool executable);
// The same, read-write, at `address` (a multiple of the page size; of
// HUGE_PAGE for the huge pages to be had): null when anything lies there
// already or the system will not place it so.
void* alloc_pages_at(void* address, size_t size);
// Releases a region taken by alloc_pages or alloc_pages_at. Returns false when the system refuses.
bool free_pages(void* address, size_t size);
// Asks the system to back the whole 2 MB pages within a region with huge
// pages (a hint: nothing changes where it cannot).
void advise_huge_pages(void* address, size_t size);
// Makes the pages that hold [address, address + size) present and written
// in one request, in place of a page fault at the first touch of each (some
// microseconds apiece where page tables are shadowed). A hint: nothing
// changes where the system cannot.
void populate_pages(void* address, size_t size);
// Reserves address space without committing it (pages are committed on first touch).
void* reserve_lazy_pages(size_t size);
// Makes a region taken by alloc_pages unreadable (access false) or read-write
// again; its pages stay committed. Returns false when the system refuses.
bool protect_pages(void* address, size_t size, bool access);
// Calls fn(arg) on this thread, on a stack of `size` bytes of its own (pages
// committed as they are first touched, an unmapped page below them), and
// returns when fn does. A second thread would give the same room, but it
// costs the process its start and its join: two waits for the scheduler,
// each a time slice or more on a busy machine. False when the stack cannot
// be had (fn has not run then).
bool run_on_own_stack(size_t size, void (*fn)(void*), void* arg);
// The lowest address of the stack run_on_own_stack runs fn on, null outside it.
const void* own_stack_low();
// Copies `size` bytes of the executable's own read-only data, from where it
// lies at `address`, into `into`, read from the executable's file by the
// system. Copied by the processor instead, every 4 KB page of the source
// would be touched once, and a first touch of a page costs microseconds where
// page tables are shadowed (virtual machines): a few hundred of them cost
// more than the whole start-up's work. False when the file cannot be read
// (the caller copies from memory then), and when the file no longer holds
// what was loaded from it (rewritten in place since the process started): its
// first page, and the first bytes asked for, are compared with the mapped ones.
struct ExecutableCopy {
    void* into;
    const void* address;
    size_t size;
};
// Every copy of the list, the file opened once for them all (a path looked
// up through /proc is no small part of a start). False when one fails:
// others may have been made, and the caller copies every one from memory.
bool copy_executable_data(const ExecutableCopy* copies, size_t count);

}  // namespace vyx::platform
