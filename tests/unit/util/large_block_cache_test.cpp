#include "util/large_block_cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "util/byte_buffer.hpp"

namespace velquor {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(LargeBlockCache, HandsBackBlocksForReuseWithinItsBounds) {
    LargeBlockCache cache(2, 16 * kMiB);

    void* first = cache.take(5 * kMiB);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % (2 * kMiB), 0u) << "huge-page aligned";
    std::memset(first, 0x5a, 5 * kMiB);  // the room asked for is usable
    cache.give_back(first);
    EXPECT_EQ(cache.kept_count(), 1u);
    EXPECT_EQ(cache.take(5 * kMiB), first) << "the same size again reuses the block";
    EXPECT_EQ(static_cast<std::uint8_t*>(first)[0], 0x5a) << "kept as it was: wiping is the holder's job";
    EXPECT_EQ(cache.kept_count(), 0u);

    // Three handed back, two kept; the third is unmapped.
    void* second = cache.take(5 * kMiB);
    void* third = cache.take(5 * kMiB);
    cache.give_back(first);
    cache.give_back(second);
    cache.give_back(third);
    EXPECT_EQ(cache.kept_count(), 2u);

    // Larger than the cap: never kept.
    void* huge = cache.take(17 * kMiB);
    cache.give_back(huge);
    EXPECT_EQ(cache.kept_count(), 2u);
}

TEST(LargeBlockCache, FitsRequestsToKeptBlocksOfAboutTheirSize) {
    LargeBlockCache cache(2, 64 * kMiB);
    void* big = cache.take(20 * kMiB);
    cache.give_back(big);
    void* small = cache.take(3 * kMiB);
    EXPECT_NE(small, big) << "a small request does not take the room a large one needs";
    void* bigger = cache.take(24 * kMiB);
    EXPECT_NE(bigger, big) << "a kept block too small is not handed out";
    void* again = cache.take(12 * kMiB);
    EXPECT_EQ(again, big) << "up to twice the size asked for is a fit";
    for (void* b : {small, bigger, again}) cache.give_back(b);
    EXPECT_EQ(cache.kept_count(), 2u);
}

// Large byte buffers draw on the process's cache: a buffer made again
// after the last one went is the same memory, faulted in once.
TEST(LargeBlockCache, LargeByteBuffersReuseTheirRoom) {
    const std::uint8_t* where = nullptr;
    {
        ByteBuffer first;
        resize_for_overwrite(first, 6 * kMiB);
        std::memset(first.data(), 1, first.size());
        where = first.data();
    }
    ByteBuffer second;
    resize_for_overwrite(second, 6 * kMiB - 1);
    EXPECT_EQ(second.data(), where);

    ByteBuffer small;
    resize_for_overwrite(small, 4096);  // from the ordinary heap
    EXPECT_NE(small.data(), nullptr);
}

}  // namespace
}  // namespace velquor
