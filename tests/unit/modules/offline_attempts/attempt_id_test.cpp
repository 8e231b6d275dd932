/*
 * Checks how an attempt id is built from a millisecond time and random bytes: 26 base-32 digits,
 * ten for the time and sixteen for the random part. Because the time comes first and the digits
 * are in ascending character order, comparing ids as text puts them in order of time.
 */
#include "modules/offline_attempts/attempt_id.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velquor::offline_attempts {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
using Random = std::array<std::uint8_t, kAttemptIdRandomBytes>;

TEST(AttemptId, WorkedExamples) {
    Random zeros{};
    Random ones;
    ones.fill(0xFF);
    EXPECT_EQ(attempt_id_from(1, zeros), "0000000001" + std::string(16, '0'));
    EXPECT_EQ(attempt_id_from(0, ones), std::string(10, '0') + std::string(16, 'Z'));
    EXPECT_EQ(attempt_id_from(-5, zeros), std::string(26, '0')) << "a clock before 1970 counts as 0";
    // 26 digits could hold 130 bits but the value has 128, so the first digit carries only three
    // and cannot exceed 7.
    EXPECT_EQ(base32_id(U128{~0ull, ~0ull}), "7" + std::string(25, 'Z'));
    EXPECT_EQ(base32_id(U128{0, 31}), std::string(25, '0') + "Z");
    // Bits that straddle the two words: bit 64 alone is the fifth bit of digit 13 (bits 60..64): "G".
    EXPECT_EQ(base32_id(U128{1, 0}), std::string(13, '0') + "G" + std::string(12, '0'));
}

TEST(AttemptId, LaterMillisecondsSortLater) {
    Random high;
    high.fill(0xFF);
    Random low{};
    // The hardest case for the order: the earlier time has the largest random part and the later
    // one the smallest.
    const std::string a = attempt_id_from(1'714'557'600'000, high);
    const std::string b = attempt_id_from(1'714'557'600'001, low);
    EXPECT_LT(a, b);
    EXPECT_EQ(a.substr(0, 10), attempt_id_from(1'714'557'600'000, low).substr(0, 10)) << "time in the first 10";
}

TEST(AttemptId, NewIdsAreWellFormedAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // The time is the same on each round, so the ids can differ only in their last sixteen
        // digits.
        const std::string id = new_attempt_id(1'714'557'600'000);
        ASSERT_EQ(id.size(), kAttemptIdLength);
        EXPECT_GE(id[0], '0');
        EXPECT_LE(id[0], '7');
        EXPECT_EQ(id.find_first_not_of(kAlphabet), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace velquor::offline_attempts
