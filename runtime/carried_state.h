// The state a step of the runtime's initialisation leaves in C++ variables
// beside the heap it makes: the nodes of its tables, symbols, word cells and
// their positions. A start-up that takes in a heap image made by the same
// build runs none of the steps whose heap the image replaces; it sets their
// variables from the image's record instead, which the build filled where
// the steps had left them. Every variable is visited in one fixed order
// (boot/init.cpp), once to write them and once to read them back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace vyx {

class Carried {
public:
    // Counts the bytes of the variables visited.
    Carried() = default;
    // Appends each variable's bytes to `out`.
    explicit Carried(std::vector<uint8_t>* out) : out_(out) {}
    // Sets each variable from `length` bytes at `in`, in turn.
    Carried(const uint8_t* in, size_t length) : in_(in), length_(length) {}

    // Plain values only, and no address: the process that reads them is
    // not the one that wrote them.
    template <typename T>
    void operator()(T& value) {
        using Element = std::remove_all_extents_t<T>;
        static_assert(std::is_trivially_copyable_v<Element> && !std::is_pointer_v<Element>);
        bytes(&value, sizeof value);
    }

    // The bytes visited so far.
    size_t size() const { return at_; }
    // Reading: whether every variable found its bytes.
    bool whole() const { return at_ <= length_; }

private:
    // In line: a start-up reads some 3 KB of them, variable by variable.
    void bytes(void* p, size_t n) {
        if (in_) {
            if (at_ + n <= length_) std::memcpy(p, in_ + at_, n);
        } else if (out_) {
            append(p, n);
        }
        at_ += n;
    }
    void append(const void* p, size_t n);

    std::vector<uint8_t>* out_ = nullptr;
    const uint8_t* in_ = nullptr;
    size_t length_ = 0;
    size_t at_ = 0;
};

}  // namespace vyx
