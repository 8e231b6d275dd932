/*
 * Checks the multiplication and powers in GCM's 128-bit field, where addition is XOR. Values pass
 * through hex in GCM's byte order, so published blocks can be compared directly.
 */
#include "crypto/gf128.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace velquor::crypto {
namespace {

Gf128 from_hex(const std::string& hex) {
    std::array<std::uint8_t, 16> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return Gf128::from_bytes(block.data());
}

std::string hex_of(Gf128 v) {
    std::array<std::uint8_t, 16> block{};
    v.to_bytes(block.data());
    std::string out;
    for (std::uint8_t b : block) {
        const char digits[] = "0123456789abcdef";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The GCM paper's second test case: AES-128 with a zero key over one zero
// block. Its hash key, ciphertext and both hash steps are published.
TEST(Gf128, HashesTheGcmPapersSecondCase) {
    const Gf128 h = from_hex("66e94bd4ef8a2c3b884cfa59ca342b2e");
    const Gf128 c = from_hex("0388dace60b6a392f328c2b971b2fe78");
    const Gf128 first = gf128_multiply(c, h);
    EXPECT_EQ(hex_of(first), "5e2ec746917062882c85b0685353deb7");
    // GCM hashes a last block with both bit lengths, associated data first; it is XORed into the
    // running value before the next multiplication.
    const Gf128 lengths{0, 128};  // no associated data, 128 bits of text
    EXPECT_EQ(hex_of(gf128_multiply(first ^ lengths, h)), "f38cbb1ad69223dcc3457ae5b6b0f885");
    EXPECT_EQ(from_hex(hex_of(c)), c);
}

TEST(Gf128, PowersAreRepeatedProductsAndTheProductCommutes) {
    const Gf128 h = from_hex("b83b533708bf535d0aa6e52980d53b78");
    const Gf128 x = from_hex("42831ec2217774244b7221b784d0d49c");
    // GCM counts bits from the left, so one is the top bit of the first byte, not the lowest bit
    // of the last.
    const Gf128 one{std::uint64_t{1} << 63, 0};
    EXPECT_EQ(gf128_power(h, 0), one);
    EXPECT_EQ(gf128_multiply(x, one), x);
    EXPECT_EQ(gf128_multiply(x, h), gf128_multiply(h, x));
    Gf128 repeated = one;
    for (std::uint64_t e = 1; e <= 70; ++e) {
        repeated = gf128_multiply(repeated, h);
        ASSERT_EQ(gf128_power(h, e), repeated) << e;
    }
    // The exponents sit on either side of a carry: 65535 has 16 bits set, 65536 just one.
    EXPECT_EQ(gf128_power(h, 65536), gf128_multiply(gf128_power(h, 65535), h));
}

}  // namespace
}  // namespace velquor::crypto
