#pragma once
// Bytes from the operating system's random source (through OpenSSL's DRBG,
// seeded from the kernel).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velquor::crypto {

// Throws Error if the random source fails.
void fill_random(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t count);

}  // namespace velquor::crypto
