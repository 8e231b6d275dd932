#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velquor {

// True when the bytes are well-formed UTF-8: shortest forms only, no
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes as UTF-8 text, each invalid sequence (the longest start of a
// sequence that could still have been valid, or one byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// How many bytes at the end of `bytes` begin a character that is not
// complete yet but could still become valid (0 to 3), so that text arriving
// in pieces can keep them for the next piece.
std::size_t utf8_incomplete_tail(std::string_view bytes) noexcept;

}  // namespace velquor

namespace velquor {

// Valid UTF-8 text without the characters of the Unicode White_Space
// property at both ends (a view into `text`).
std::string_view trim_unicode_space(std::string_view text) noexcept;

// How many characters (scalar values) valid UTF-8 text holds.
std::size_t utf8_char_count(std::string_view text) noexcept;

}  // namespace velquor
