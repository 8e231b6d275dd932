#pragma once
// Internal to crypto/: standard base64 decoding that accepts only the
// canonical form (alphabet A-Z a-z 0-9 + /, "=" padding required, no
// whitespace, no stray bits), as signature lines must be read.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velquor::crypto::detail {

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace velquor::crypto::detail
