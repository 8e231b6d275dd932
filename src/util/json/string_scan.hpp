#pragma once
// Finding the next byte of a JSON string that needs attention, eight bytes
// at a time. Internal to util/json.
#include <cstdint>
#include <cstring>

namespace velquor::json::scan {

inline constexpr std::uint64_t ones = 0x0101010101010101ull;
inline constexpr std::uint64_t highs = 0x8080808080808080ull;

// High bit set in each byte of w that equals b (the lowest flag is exact).
inline std::uint64_t bytes_equal(std::uint64_t w, unsigned char b) noexcept {
    const std::uint64_t x = w ^ (ones * b);
    return (x - ones) & ~x & highs;
}

// High bit set in each byte below 0x20 or equal to '"' or '\\'; with
// stop_at_high also in each byte from 0x80.
template <bool stop_at_high>
inline std::uint64_t special_bytes(std::uint64_t w) noexcept {
    std::uint64_t m = ((w - ones * 0x20) & ~w & highs) | bytes_equal(w, '"') | bytes_equal(w, '\\');
    if constexpr (stop_at_high) m |= w & highs;
    return m;
}

// First position from p that is special (see special_bytes), or a position
// within the last 7 bytes before end from which the caller goes on bytewise.
template <bool stop_at_high>
inline const char* skip_plain(const char* p, const char* end) noexcept {
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (const std::uint64_t m = special_bytes<stop_at_high>(w)) return p + (__builtin_ctzll(m) >> 3);
        p += 8;
    }
    return p;
}

}  // namespace velquor::json::scan
