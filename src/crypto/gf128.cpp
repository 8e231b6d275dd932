#include "crypto/gf128.hpp"

namespace velquor::crypto {
namespace {

std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void store_be64(std::uint64_t v, std::uint8_t* p) noexcept {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

// x^128 = x^7 + x^2 + x + 1, in GCM's reflected bit order.
constexpr std::uint64_t kReduction = 0xE100000000000000ull;

}  // namespace

Gf128 Gf128::from_bytes(const std::uint8_t* block) noexcept { return {load_be64(block), load_be64(block + 8)}; }

void Gf128::to_bytes(std::uint8_t* block) const noexcept {
    store_be64(hi, block);
    store_be64(lo, block + 8);
}

// Shift and add, one bit of x at a time, with masks instead of branches.
Gf128 gf128_multiply(Gf128 x, Gf128 y) noexcept {
    Gf128 z;
    Gf128 v = y;
    for (int i = 0; i < 128; ++i) {
        const std::uint64_t bit = i < 64 ? (x.hi >> (63 - i)) & 1 : (x.lo >> (127 - i)) & 1;
        const std::uint64_t take = 0 - bit;
        z.hi ^= v.hi & take;
        z.lo ^= v.lo & take;
        const std::uint64_t carry = 0 - (v.lo & 1);
        v.lo = (v.lo >> 1) | (v.hi << 63);
        v.hi = (v.hi >> 1) ^ (kReduction & carry);
    }
    return z;
}

Gf128 gf128_power(Gf128 h, std::uint64_t e) noexcept {
    Gf128 result{std::uint64_t{1} << 63, 0};  // the field's one
    for (Gf128 square = h; e != 0; e >>= 1) {
        if (e & 1) result = gf128_multiply(result, square);
        square = gf128_multiply(square, square);
    }
    return result;
}

}  // namespace velquor::crypto
