// Large blocks keep mappings of their own, whatever was freed before them.
#include "platform/large_blocks.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

using velquor::platform::kLargeBlockBytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// Blocks held in mappings of their own now.
std::size_t own_mappings() { return mallinfo2().hblks; }

// After a 16 MiB block was freed, glibc left alone would carve blocks up to
// that size from the heap and keep them there once freed. Set, a block at
// the size (not one below it) still gets a mapping of its own.
TEST(LargeBlocks, ABlockAtTheSizeGetsAMappingOfItsOwnAfterALargerOneWasFreed) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps blocks its own way";
    ASSERT_TRUE(velquor::platform::give_large_blocks_mappings_of_their_own());
    void* larger = std::malloc(16 * kLargeBlockBytes);
    ASSERT_NE(larger, nullptr);
    std::memset(larger, 1, 16 * kLargeBlockBytes);
    std::free(larger);

    struct Row {
        std::size_t bytes;
        std::size_t mappings;  // more than before
    };
    for (const Row row : {Row{kLargeBlockBytes, 1}, Row{2 * kLargeBlockBytes, 1}, Row{kLargeBlockBytes / 2, 0}}) {
        SCOPED_TRACE(row.bytes);
        const std::size_t before = own_mappings();
        void* block = std::malloc(row.bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(own_mappings() - before, row.mappings);
        std::free(block);
        EXPECT_EQ(own_mappings(), before) << "a freed block's mapping was kept";
    }
}

}  // namespace
