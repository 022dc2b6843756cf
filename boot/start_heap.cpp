// The process's allocations while it starts (the C++ runtime's exception
// pool, the signal stack, the lexer's tables, the interpreter's records and
// vectors) come from a block of zeroed data the start-up already has present:
// the Release link places it in the huge page of the start-up's objects
// (CMakeLists.txt), so they cost no page of their own. Spread over the C
// library's heap they touched some 18 pages, a fault apiece.
//
// The block is handed out from its start and never reused, but for the last
// block given, which a free or a growth of it takes back. Once it is full,
// or once a second thread exists, every allocation is the C library's, and
// blocks of it freed later are simply left. Only this executable takes its
// allocations here; under the address sanitizer, which keeps its own heap,
// the C library's allocator serves everything.
#if !defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sys/single_threaded.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace vyx::start_heap {

// A start-up uses some 240 KB of it, over half of that the exception pool
// and the signal stack, which it never touches.
constexpr size_t BYTES = size_t(320) << 10;
// A larger request is the C library's: it maps it.
constexpr size_t LARGEST = size_t(96) << 10;
constexpr size_t HEADER = 16;  // the block's size, keeping the data 16-byte aligned

// One object, so that its state lies where its bytes do.
struct Heap {
    size_t used;    // bytes handed out from the start
    size_t last;    // offset of the last block's data, 0 for none
    bool closed;    // nothing more is handed out
    alignas(64) unsigned char block[BYTES];
};
Heap heap;

namespace {

size_t& used = heap.used;
size_t& last = heap.last;
bool& closed = heap.closed;
unsigned char* const block = heap.block;

bool inside(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(block);
    return a >= b && a < b + BYTES;
}

size_t& size_of(void* p) { return *reinterpret_cast<size_t*>(static_cast<unsigned char*>(p) - HEADER); }

// Data of `n` bytes from the block, or null.
void* take(size_t n) {
    if (closed) return nullptr;
    if (!__libc_single_threaded) {
        closed = true;
        return nullptr;
    }
    if (n > LARGEST) return nullptr;
    size_t rounded = (n + 15) & ~size_t(15);
    if (BYTES - used < HEADER + rounded) return nullptr;
    size_t at = used + HEADER;
    used = at + rounded;
    last = at;
    unsigned char* p = block + at;
    size_of(p) = rounded;
    return p;
}

// Gives a block back: only the last one returns its room.
void give_back(void* p) {
    size_t at = size_t(static_cast<unsigned char*>(p) - block);
    if (!closed && __libc_single_threaded && at == last) {
        used = at - HEADER;
        last = 0;
    }
}

}  // namespace
}  // namespace vyx::start_heap

using namespace vyx::start_heap;

extern "C" {

void* malloc(size_t n) {
    if (void* p = take(n)) return p;
    return __libc_malloc(n);
}

void free(void* p) {
    if (!p) return;
    if (inside(p)) give_back(p);
    else __libc_free(p);
}

void* calloc(size_t count, size_t size) {
    size_t n;
    if (__builtin_mul_overflow(count, size, &n)) {
        errno = ENOMEM;
        return nullptr;
    }
    // Room given back and taken again is not zero any more.
    if (void* p = take(n)) return std::memset(p, 0, n);
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t n) {
    if (!p) return malloc(n);
    if (!inside(p)) return __libc_realloc(p, n);
    if (n == 0) {
        give_back(p);
        return nullptr;
    }
    size_t have = size_of(p);
    if (n <= have) return p;
    size_t at = size_t(static_cast<unsigned char*>(p) - block);
    size_t rounded = (n + 15) & ~size_t(15);
    if (!closed && __libc_single_threaded && at == last && n <= LARGEST && BYTES - at >= rounded) {
        used = at + rounded;
        size_of(p) = rounded;
        return p;
    }
    void* q = malloc(n);
    if (!q) return nullptr;
    std::memcpy(q, p, have);
    give_back(p);
    return q;
}

// Alignments up to the block's own (the root block's buffer asks for 16)
// come from it too; larger ones are the C library's.
int posix_memalign(void** out, size_t alignment, size_t n) {
    if (alignment <= HEADER && alignment >= sizeof(void*) && (alignment & (alignment - 1)) == 0) {
        if (void* p = take(n)) {
            *out = p;
            return 0;
        }
    }
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

size_t malloc_usable_size(void* p) {
    if (!p) return 0;
    if (inside(p)) return size_of(p);
    using Usable = size_t (*)(void*);
    static Usable libc_usable = reinterpret_cast<Usable>(dlsym(RTLD_NEXT, "malloc_usable_size"));
    return libc_usable ? libc_usable(p) : 0;
}

}  // extern "C"
#endif
