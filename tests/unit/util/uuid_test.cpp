/*
 * Checks the two text forms of a Uuid, with and without hyphens, on random values and on known
 * bytes.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

TEST(Uuid, RandomV4Forms) {
    // The third group starts with the version, 4. The fourth starts with the variant bits 10,
    // which leaves 8, 9, a or b.
    const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = velquor::Uuid::random_v4();
        const std::string h = id.hyphenated();
        ASSERT_TRUE(std::regex_match(h, hyphenated)) << h;
        std::string without_hyphens = h;
        std::erase(without_hyphens, '-');
        EXPECT_EQ(id.simple(), without_hyphens);
        seen.insert(h);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, FormatsKnownBytes) {
    velquor::Uuid id;
    // A multiple of 17 is one hex digit twice: 1 gives 11, 15 gives ff.
    for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(id.hyphenated(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(id.simple(), "00112233445566778899aabbccddeeff");
}
