#pragma once
// Standard base64 (RFC 4648 section 4): "+" and "/", always padded with "=".
// The decoder is strict: no white space, length a multiple of 4, padding only
// at the end, and no non-zero bits in the last character's unused part.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Throws velquor::Error naming the first fault (its text goes to log lines).
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace velquor
