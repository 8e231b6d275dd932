#pragma once
// The field GCM authenticates in, GF(2^128), as GCM reads a 16-byte block:
// the first byte's high bit is the lowest power. OpenSSL hashes whole texts;
// what it does not give is the product of two arbitrary elements, which
// joining the hashes of pieces hashed apart takes.
#include <cstdint>

namespace velquor::crypto {

struct Gf128 {
    std::uint64_t hi = 0;  // bytes 0..7, big-endian
    std::uint64_t lo = 0;  // bytes 8..15, big-endian

    static Gf128 from_bytes(const std::uint8_t* block) noexcept;
    void to_bytes(std::uint8_t* block) const noexcept;

    friend Gf128 operator^(Gf128 a, Gf128 b) noexcept { return {a.hi ^ b.hi, a.lo ^ b.lo}; }
    friend bool operator==(Gf128, Gf128) = default;
};

// x · y. Its time does not depend on either value: the hash key is secret.
Gf128 gf128_multiply(Gf128 x, Gf128 y) noexcept;

// h to the power e (the exponent is public; its time depends on it).
Gf128 gf128_power(Gf128 h, std::uint64_t e) noexcept;

}  // namespace velquor::crypto
