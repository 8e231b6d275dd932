/*
 * Checks that turning a byte buffer into a string keeps every byte, and that the moving form also
 * leaves zeros behind in the source. The copy is made first, since it is what the moved string is
 * compared with once the source is wiped.
 */
#include "util/large_string.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace velquor {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // Gives values from 1 to 255 and never 0, so any zero found later comes from the wipe.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 % 255 + 1);
    return bytes;
}

// Sizes below, at and above the huge-page room and the pieces of the wipe.
TEST(LargeString, CopiesAndMovesOutWipingTheSource) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{(4u << 20) + 3}}) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> source = pattern(n);
        const std::string copy = string_copy_of(source);
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source.begin(), source.end(),
                               [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));

        const std::string moved = string_moved_out_of(source);
        EXPECT_EQ(moved, copy);
        EXPECT_TRUE(std::all_of(source.begin(), source.end(), [](std::uint8_t b) { return b == 0; }))
            << "nothing of the secret left in its buffer";
    }
}

}  // namespace
}  // namespace velquor
