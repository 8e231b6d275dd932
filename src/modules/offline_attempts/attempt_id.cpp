#include "modules/offline_attempts/attempt_id.hpp"

#include <string_view>

#include "crypto/random.hpp"

namespace velquor::offline_attempts {

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Five bits of the value starting at bit `shift` (0 = least significant).
unsigned five_bits_at(U128 v, unsigned shift) {
    std::uint64_t bits = 0;
    if (shift >= 64) bits = v.hi >> (shift - 64);
    else if (shift == 0) bits = v.lo;
    else bits = (v.lo >> shift) | (v.hi << (64 - shift));
    return static_cast<unsigned>(bits & 31u);
}

}  // namespace

std::string base32_id(U128 value) {
    std::string id(kAttemptIdLength, '0');
    for (std::size_t j = 0; j < kAttemptIdLength; ++j)
        id[j] = kAlphabet[five_bits_at(value, static_cast<unsigned>(5 * (kAttemptIdLength - 1 - j)))];
    return id;
}

std::string attempt_id_from(std::int64_t wall_ms, const std::array<std::uint8_t, kAttemptIdRandomBytes>& random) {
    const std::uint64_t since_1970 = wall_ms < 0 ? 0 : static_cast<std::uint64_t>(wall_ms);
    const std::uint64_t time48 = since_1970 & ((std::uint64_t{1} << 48) - 1);
    // Layout: time48 << 80 | random80. The top word holds the time and the
    // first two random bytes, the bottom word the other eight.
    U128 v;
    v.hi = (time48 << 16) | (std::uint64_t{random[0]} << 8) | random[1];
    for (std::size_t i = 2; i < kAttemptIdRandomBytes; ++i) v.lo = (v.lo << 8) | random[i];
    return base32_id(v);
}

std::string new_attempt_id(std::int64_t wall_ms) {
    std::array<std::uint8_t, kAttemptIdRandomBytes> random{};
    crypto::fill_random(random);
    return attempt_id_from(wall_ms, random);
}

}  // namespace velquor::offline_attempts
