#include "util/large_block_cache.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace velquor {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// A mapping of `bytes` (a multiple of 2 MiB) starting on a 2 MiB boundary,
// so that every part of it can be a huge page.
void* map_aligned(std::size_t bytes) {
    const std::size_t padded = bytes + kHugePage;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + bytes;
    if (tail < start + padded) ::munmap(reinterpret_cast<void*>(tail), start + padded - tail);
    void* block = reinterpret_cast<void*>(aligned);
    // Before the first touch: the advice shapes only faults still to come.
    (void)::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

}  // namespace

LargeBlockCache::LargeBlockCache(std::size_t max_kept, std::size_t max_block_bytes)
    : max_kept_(max_kept), max_block_bytes_(max_block_bytes) {
    kept_.reserve(max_kept);
}

LargeBlockCache::~LargeBlockCache() {
    for (const Block& b : kept_) ::munmap(b.data, b.bytes);
}

void* LargeBlockCache::take(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - kHugePage * 2) throw std::bad_alloc();
    const std::size_t wanted = round_up(bytes);
    {
        std::lock_guard lock(mutex_);
        // The smallest kept block that fits, and not one more than twice the
        // size: a small request must not hold the room a large one needs.
        std::size_t best = kept_.size();
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            const std::size_t have = kept_[i].bytes;
            if (have >= wanted && have / 2 <= wanted && (best == kept_.size() || have < kept_[best].bytes)) best = i;
        }
        if (best != kept_.size()) {
            const Block b = kept_[best];
            lent_.push_back(b);  // may throw: nothing changed yet
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
            return b.data;
        }
    }
    void* data = map_aligned(wanted);
    try {
        std::lock_guard lock(mutex_);
        lent_.push_back({data, wanted});
    } catch (...) {
        ::munmap(data, wanted);
        throw std::bad_alloc();
    }
    return data;
}

void LargeBlockCache::give_back(void* block) noexcept {
    Block b{};
    {
        std::lock_guard lock(mutex_);
        std::size_t i = 0;
        while (i < lent_.size() && lent_[i].data != block) ++i;
        // Not a block of ours: memory is already corrupt; stopping is safer.
        if (i == lent_.size()) std::abort();
        b = lent_[i];
        lent_[i] = lent_.back();
        lent_.pop_back();
        if (b.bytes <= max_block_bytes_ && kept_.size() < max_kept_) {
            // Kept as it is. MADV_FREE would let the system take the pages
            // back, but it splits the huge pages: the next pass over the
            // block then costs twice a plain one.
            kept_.push_back(b);  // cannot throw: room reserved at construction
            return;
        }
    }
    ::munmap(b.data, b.bytes);
}

std::size_t LargeBlockCache::kept_count() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

LargeBlockCache& large_block_cache() noexcept {
    // Never destroyed: buffers in static objects hand their blocks back
    // while the program ends.
    static auto* cache = new LargeBlockCache(2, std::size_t{128} << 20);
    return *cache;
}

}  // namespace velquor
