#pragma once
// A byte vector whose growth leaves the new bytes unset: resize() costs no
// zero-fill, for buffers about to be overwritten whole (a file read into
// one, a sealed file written into one). Otherwise a std::vector.
// Room of 2 MiB or more is a mapping of its own, given back to the system
// as soon as the buffer releases it.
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

namespace detail {
inline constexpr std::size_t kLargeBlockFrom = std::size_t{2} << 20;
// Throws std::bad_alloc.
void* take_large_block(std::size_t bytes);
void give_back_large_block(void* block, std::size_t bytes) noexcept;
}  // namespace detail

// std::allocator, except that an element made without a value is
// default-initialised (for bytes: left as it is) rather than zeroed, and
// that room of 2 MiB or more is mapped for it alone.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };

    T* allocate(std::size_t n) {
        if (n >= detail::kLargeBlockFrom / sizeof(T)) return static_cast<T*>(detail::take_large_block(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n >= detail::kLargeBlockFrom / sizeof(T)) {
            detail::give_back_large_block(p, n * sizeof(T));
        } else {
            std::allocator<T>::deallocate(p, n);
        }
    }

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
// a buffer about to be overwritten whole: growing never copies the old
// contents over.
void resize_for_overwrite(ByteBuffer& bytes, std::size_t n);

}  // namespace velquor
