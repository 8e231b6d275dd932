#pragma once
// Attempt ids: 26 characters of Crockford's base-32 alphabet
// ("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), most significant digit first, of a
// 128-bit number whose upper 48 bits are the creation time in milliseconds
// since 1970 and whose lower 80 bits are random. Ids made in later
// milliseconds sort after earlier ones as texts.
//
//   attempt_id_from(1, zeros)  -> "0000000001" + 16 × "0"
#include <array>
#include <cstdint>
#include <string>

namespace velquor::offline_attempts {

inline constexpr std::size_t kAttemptIdLength = 26;
inline constexpr std::size_t kAttemptIdRandomBytes = 10;

struct U128 {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
};

// The 26-character text of a 128-bit value; the first character carries
// only the top 3 bits, so it is one of 0 to 7.
std::string base32_id(U128 value);

// wall_ms below 0 counts as 0; only its low 48 bits are kept. The random
// bytes are read big-endian.
std::string attempt_id_from(std::int64_t wall_ms, const std::array<std::uint8_t, kAttemptIdRandomBytes>& random);

// The same with 10 bytes from the system's random source (which may throw).
std::string new_attempt_id(std::int64_t wall_ms);

}  // namespace velquor::offline_attempts
