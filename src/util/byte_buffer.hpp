#pragma once
// A byte vector whose growth leaves the new bytes unset: resize() costs no
// zero-fill, for buffers about to be overwritten whole (a file read into
// one, a sealed file written into one). Otherwise a std::vector.
//
//   ByteBuffer sealed;
//   sealed.resize(n);   // n bytes of room, contents unspecified
//   read_into(fd, sealed.data(), n);
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace velquor {

// std::allocator, except that an element made without a value is
// default-initialised (for bytes: left as it is) rather than zeroed.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// `bytes` gets size n, its contents unspecified (old bytes or none set), for
// a buffer about to be overwritten whole. A fresh buffer of many MiB costs
// a page fault per 4 KiB page on first touch; this asks for huge pages
// first, which makes that one fault per 2 MiB.
void resize_for_overwrite(ByteBuffer& bytes, std::size_t n);

}  // namespace velquor
