#include "platform/large_blocks.hpp"

#include <malloc.h>

namespace velquor::platform {

bool give_large_blocks_mappings_of_their_own() noexcept {
    // A threshold set by hand also stops glibc from moving it (and the heap's
    // trim threshold with it) after each large free.
    return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)) == 1;
}

}  // namespace velquor::platform
