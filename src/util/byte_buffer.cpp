#include "util/byte_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace velquor {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

}  // namespace

void resize_for_overwrite(ByteBuffer& bytes, std::size_t n) {
    if (n >= 2 * kHugePage && n > bytes.capacity()) {
        ByteBuffer fresh;
        fresh.reserve(n);
        // Before the first touch: the advice only shapes faults still to come.
        const auto begin = reinterpret_cast<std::uintptr_t>(fresh.data()) & ~(kPage - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(fresh.data()) + n + kPage - 1) & ~(kPage - 1);
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        bytes = std::move(fresh);
    }
    bytes.resize(n);
}

}  // namespace velquor
