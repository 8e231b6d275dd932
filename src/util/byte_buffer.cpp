#include "util/byte_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace velquor {
namespace detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

// A mapping of its own, starting on a 2 MiB boundary and advised for huge
// pages before its first touch: faulting in a large buffer then costs a few
// dozen faults rather than thousands.
void* take_large_block(std::size_t bytes) {
    if (bytes > SIZE_MAX - kHugePage * 2) throw std::bad_alloc();
    const std::size_t size = mapped_size(bytes);
    const std::size_t padded = size + kHugePage;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + size;
    if (tail < start + padded) ::munmap(reinterpret_cast<void*>(tail), start + padded - tail);
    void* block = reinterpret_cast<void*>(aligned);
    (void)::madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void give_back_large_block(void* block, std::size_t bytes) noexcept { ::munmap(block, mapped_size(bytes)); }

}  // namespace detail

void resize_for_overwrite(ByteBuffer& bytes, std::size_t n) {
    if (n > bytes.capacity()) {
        ByteBuffer fresh;
        fresh.reserve(n);
        bytes = std::move(fresh);
    }
    bytes.resize(n);
}

}  // namespace velquor
