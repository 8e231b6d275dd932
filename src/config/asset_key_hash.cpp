/*
 * Hashes an asset key to three 32-bit numbers and turns them into a table slot. hash_asset_key()
 * makes the numbers, perfect_hash_slot() uses one to pick a displacement pair, and
 * displaced_slot() combines the other two with that pair. The results must stay bit for bit what
 * they were when the tables were laid out, or look-ups land in the wrong slots.
 */
#include "config/asset_key_hash.hpp"

#include <cstring>

namespace velquor::config {
namespace {

// SipHash-1-3: keyed, fast on short keys, and well mixed in every bit.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
    // Clearing the low three bits leaves the bytes that fill whole 8-byte blocks: a length of 10
    // gives 8 and a tail of 2.
    std::size_t whole = n & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        // Reading from the highest byte down forms a little-endian word, so the hash does not
        // depend on the host's byte order.
        for (int b = 7; b >= 0; --b) m = (m << 8) | p[i + static_cast<std::size_t>(b)];
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The length modulo 256 takes the top byte and the tail, at most seven bytes, fills those
    // below, so the two never overlap.
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t i = whole; i < n; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - whole));
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

KeyHashes hash_asset_key(std::uint64_t hash_key, std::string_view key) noexcept {
    std::uint64_t h = siphash13(hash_key, mix64(hash_key), key);
    return KeyHashes{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
                     static_cast<std::uint32_t>(mix64(h ^ hash_key))};
}

std::uint32_t displaced_slot(const KeyHashes& h, Displacement d, std::uint32_t slots) noexcept {
    // Widening first keeps the product from wrapping at 32 bits. With f1 = 3, f2 = 5, d1 = 2, d2 =
    // 4 and 7 slots, 5 + 6 + 4 = 15 gives slot 1.
    std::uint64_t v = std::uint64_t{h.f2} + std::uint64_t{h.f1} * d.d1 + d.d2;
    return static_cast<std::uint32_t>(v % slots);
}

// A key that is not in the table gets a slot as well, so the caller must compare the key stored
// there.
std::uint32_t perfect_hash_slot(const KeyHashes& h, std::span<const Displacement> displacements,
                                std::uint32_t slots) noexcept {
    return displaced_slot(h, displacements[h.g % displacements.size()], slots);
}

}  // namespace velquor::config
