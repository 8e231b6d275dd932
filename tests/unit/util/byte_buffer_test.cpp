#include "util/byte_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velquor {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// True while every page of [data, data + bytes) is mapped in this process.
bool mapped(const std::uint8_t* data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    std::vector<unsigned char> resident((bytes + page - 1) / page + 1);
    return ::mincore(reinterpret_cast<void*>(start), bytes, resident.data()) == 0;
}

// A large buffer's room goes back to the system once the buffer lets it go,
// whichever way: destroyed, or grown into new room.
TEST(ByteBuffer, LargeRoomIsGivenBackWhenReleased) {
    const std::uint8_t* where = nullptr;
    std::size_t size = 0;
    {
        ByteBuffer large;
        resize_for_overwrite(large, 6 * kMiB + 3);
        std::memset(large.data(), 1, large.size());
        where = large.data();
        size = large.size();
        EXPECT_TRUE(mapped(where, size));
    }
    errno = 0;
    EXPECT_FALSE(mapped(where, size));
    EXPECT_EQ(errno, ENOMEM);

    ByteBuffer grown;
    resize_for_overwrite(grown, 3 * kMiB);
    where = grown.data();
    resize_for_overwrite(grown, 9 * kMiB);
    EXPECT_FALSE(mapped(where, 3 * kMiB));
    EXPECT_TRUE(mapped(grown.data(), grown.size()));

    // Small room is the heap's, as in any vector.
    ByteBuffer small;
    resize_for_overwrite(small, 4096);
    small.push_back(7);
    EXPECT_EQ(small.back(), 7);
}

}  // namespace
}  // namespace velquor
