#pragma once
// Random version-4 UUIDs from the kernel's random source.
#include <array>
#include <cstdint>
#include <string>

namespace velquor {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // 16 bytes from getrandom with the version (4) and variant (10) bits set.
    // Throws velquor::Error when the random source cannot be read.
    static Uuid random_v4();

    // 36 characters, lower-case, 8-4-4-4-12.
    std::string hyphenated() const;
    // 32 lower-case hexadecimal digits, no hyphens.
    std::string simple() const;
};

}  // namespace velquor
