#include "util/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velquor {
namespace {

// Where the run of ASCII bytes from i ends, eight bytes at a time.
std::size_t skip_ascii(const std::uint8_t* p, std::size_t i, std::size_t n) noexcept {
    while (n - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

}  // namespace

bool is_valid_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            i = skip_ascii(p, i, n);
            continue;
        }
        std::size_t len;
        std::uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
        if (b >= 0xc2 && b <= 0xdf) {
            len = 2;
        } else if (b >= 0xe0 && b <= 0xef) {
            len = 3;
            if (b == 0xe0) lo = 0xa0;       // no overlong forms
            else if (b == 0xed) hi = 0x9f;  // no surrogates
        } else if (b >= 0xf0 && b <= 0xf4) {
            len = 4;
            if (b == 0xf0) lo = 0x90;
            else if (b == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace velquor

namespace velquor {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length a lead byte announces and the allowed range of the byte after it;
// len 0 for a byte that cannot start a character.
struct Lead {
    std::size_t len;
    std::uint8_t lo, hi;
};

Lead lead_of(std::uint8_t b) noexcept {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xc2 && b <= 0xdf) return {2, 0x80, 0xbf};
    if (b == 0xe0) return {3, 0xa0, 0xbf};
    if (b == 0xed) return {3, 0x80, 0x9f};
    if (b >= 0xe1 && b <= 0xef) return {3, 0x80, 0xbf};
    if (b == 0xf0) return {4, 0x90, 0xbf};
    if (b >= 0xf1 && b <= 0xf3) return {4, 0x80, 0xbf};
    if (b == 0xf4) return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

// How many bytes from p[i] on match the character `lead` announces (at most
// lead.len, fewer where a byte does not fit or the text ends).
std::size_t matching(const std::uint8_t* p, std::size_t n, std::size_t i, const Lead& lead) noexcept {
    std::size_t k = 1;
    for (; k < lead.len && i + k < n; ++k) {
        const std::uint8_t c = p[i + k];
        const bool fits = k == 1 ? (c >= lead.lo && c <= lead.hi) : (c & 0xc0) == 0x80;
        if (!fits) break;
    }
    return k;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    std::string out;
    out.reserve(n + 16);
    std::size_t i = 0;
    while (i < n) {
        // Copy the run of plain ASCII in one go.
        const std::size_t j = skip_ascii(p, i, n);
        out.append(s.data() + i, j - i);
        i = j;
        if (i >= n) break;
        const Lead lead = lead_of(p[i]);
        if (lead.len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        const std::size_t k = matching(p, n, i, lead);
        if (k == lead.len) {
            out.append(s.data() + i, k);
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

std::size_t utf8_incomplete_tail(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const std::size_t i = n - back;
        const std::uint8_t b = p[i];
        if ((b & 0xc0) == 0x80) continue;  // a continuation byte: look further back
        const Lead lead = lead_of(b);
        if (lead.len <= back) return 0;    // complete, or not a lead at all
        return matching(p, n, i, lead) == back ? back : 0;
    }
    return 0;
}

}  // namespace velquor

namespace velquor {
namespace {

// The White_Space character that starts at i, as its byte length, or 0.
std::size_t space_length_at(std::string_view s, std::size_t i) noexcept {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
    if (b == 0xC2 && i + 1 < s.size()) {
        const auto c = static_cast<unsigned char>(s[i + 1]);
        return (c == 0x85 || c == 0xA0) ? 2 : 0;
    }
    if (i + 2 >= s.size()) return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    const auto c2 = static_cast<unsigned char>(s[i + 2]);
    if (b == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (b == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (b == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (b == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = space_length_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t n = space_length_at(text, start);
        if (n == 0 || start + n != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t utf8_char_count(std::string_view text) noexcept {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace velquor
