#pragma once
// Percent-decoding of a URL's path or host: "%XX" (two hex digits, either
// case) becomes the byte XX. Nothing else is changed: "+" stays "+", and the
// bytes decoded may be any, NUL and "/" among them, for the caller to judge.
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// Any "%" not followed by two hex digits stays as it is ("%zz", "100%").
std::string percent_decode(std::string_view text);

// Nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace velquor
