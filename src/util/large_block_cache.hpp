#pragma once
// Large memory blocks (many MiB) kept mapped between uses. A fresh mapping
// costs a page fault and the kernel's zero-fill for every page on first
// touch, more than reading or sealing a file into it; a block handed back is
// kept for the next request of about its size instead.
//
// Guarantees:
//  - bounded: at most max_kept blocks, none larger than max_block_bytes, are
//    kept; anything else handed back is unmapped at once;
//  - a block handed back keeps its bytes until reused or reclaimed: whoever
//    held a secret in it wipes it first (wipe_bytes, util/secret_bytes.hpp);
//  - blocks are 2 MiB aligned and advised for huge pages;
//  - safe from many threads.
#include <cstddef>
#include <mutex>
#include <vector>

namespace velquor {

class LargeBlockCache {
public:
    LargeBlockCache(std::size_t max_kept, std::size_t max_block_bytes);
    ~LargeBlockCache();
    LargeBlockCache(const LargeBlockCache&) = delete;
    LargeBlockCache& operator=(const LargeBlockCache&) = delete;

    // Room for `bytes` (> 0), contents unspecified. Throws std::bad_alloc.
    void* take(std::size_t bytes);
    // A block from take() of this cache, no longer used.
    void give_back(void* block) noexcept;

    std::size_t kept_count() const;

private:
    struct Block {
        void* data;
        std::size_t bytes;  // as mapped
    };

    const std::size_t max_kept_;
    const std::size_t max_block_bytes_;
    mutable std::mutex mutex_;
    std::vector<Block> kept_;
    std::vector<Block> lent_;
};

// The process's cache behind ByteBuffer (util/byte_buffer.hpp): two blocks
// of up to 128 MiB, enough for a vault item and a lab file in use at once.
LargeBlockCache& large_block_cache() noexcept;

}  // namespace velquor
