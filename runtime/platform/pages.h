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
// Releases a region taken by alloc_pages. Returns false when the system refuses.
bool free_pages(void* address, size_t size);
// Releases exactly the pages of a region that alloc_pages did not map (the
// executable's own data taken over by the heap).
bool free_pages_exactly(void* address, size_t size);
// Asks the system to back the whole 2 MB pages within a region with huge
// pages (a hint: nothing changes where it cannot).
void advise_huge_pages(void* address, size_t size);
// Reserves address space without committing it (pages are committed on first touch).
void* reserve_lazy_pages(size_t size);
// Makes a region taken by alloc_pages unreadable (access false) or read-write
// again; its pages stay committed. Returns false when the system refuses.
bool protect_pages(void* address, size_t size, bool access);
// Gives a region of the executable's own data, made read-write, private
// copies of all its pages at once (a hint: nothing changes where the system
// cannot). Written page by page instead, each page would cost a read fault
// and then a copy-on-write fault that must flush the page from every
// processor the process runs on.
void own_pages_now(void* address, size_t size);

}  // namespace vyx::platform
