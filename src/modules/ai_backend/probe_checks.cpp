/*
 * Two yes-or-no tests that turn an exception into false instead of letting it escape. One asks the
 * platform layer for the Vulkan loader. The other decodes text into scalar values, narrows the
 * range past white space at both ends, and measures the share of printable characters in what is
 * left.
 */
#include "modules/ai_backend/probe_checks.hpp"

#include <cstdint>
#include <vector>

#include "platform/system_facts.hpp"

namespace velquor::ai_backend {
namespace {

constexpr char32_t kInvalid = 0xFFFD;

// One scalar value from the front of s; an invalid or cut sequence gives
// U+FFFD for its first byte.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        // The smallest value this length may encode; the check after decoding uses it to reject
        // overlong forms.
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return kInvalid;
    }
    if (i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return kInvalid;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Only the first byte is consumed, so the next call starts at the byte after it: E2 41
            // gives one invalid character and then "A".
            ++i;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past the Unicode range and surrogates: C0 80 decodes to 0,
    // which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool vulkan_loader_present() noexcept {
    try {
        return platform::vulkan_loader_present();
    } catch (...) {
        return false;
    }
}

bool mostly_printable(std::string_view text) noexcept {
    try {
        std::vector<char32_t> chars;
        // Each scalar value uses at least one byte, so the byte count is enough room.
        chars.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) chars.push_back(next_scalar(text, i));
        std::size_t begin = 0;
        std::size_t end = chars.size();
        while (begin < end && is_white_space(chars[begin])) ++begin;
        while (end > begin && is_white_space(chars[end - 1])) --end;
        // Without this, blank text would pass below, since 0 >= 0 holds.
        if (begin == end) return false;
        std::uint64_t printable = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const char32_t c = chars[i];
            if ((c >= 33 && c <= 126) || is_white_space(c)) ++printable;
        }
        const std::uint64_t all = end - begin;
        // Whole-number form of the 80 % test: 4 of 5 passes (40 >= 40), 7 of 9 does not (70 >=
        // 72).
        return printable * 10 >= all * 8;
    } catch (...) {
        return false;
    }
}

}  // namespace velquor::ai_backend
