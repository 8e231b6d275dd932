#include "util/byte_buffer.hpp"

#include <utility>

#include "util/large_block_cache.hpp"

namespace velquor {
namespace detail {

void* take_large_block(std::size_t bytes) { return large_block_cache().take(bytes); }
void give_back_large_block(void* block) noexcept { large_block_cache().give_back(block); }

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
