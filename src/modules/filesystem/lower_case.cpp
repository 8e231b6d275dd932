/*
 * Lower-cases text one code point at a time: the input is first made valid UTF-8, then each
 * character is decoded, mapped and encoded again. The mapping is one to one, but the result can
 * differ from the input in bytes.
 */
#include "modules/filesystem/lower_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "util/utf8.hpp"

namespace velquor::filesystem {
namespace {

// The C.UTF-8 locale's tables cover all of Unicode whatever the app's
// locale is; made once, never freed.
locale_t utf8_locale() {
    // Tries a second spelling of the locale's name; if both fail the result is null and
    // to_lower_utf8 changes ASCII letters only.
    static const locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    }();
    return loc;
}

// Needs valid UTF-8, since lengths are not checked against the end. For C3 89 the length is 2, the
// lead byte gives 3, and 3 * 64 + 9 is U+00C9; i moves on by 2.
char32_t decode(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return s[i++] & 0x7F;
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (0x3F >> (len - 1));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    i += len;
    return cp;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string to_lower_utf8(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    const locale_t loc = utf8_locale();
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        char32_t cp = decode(valid, i);
        // ASCII is mapped without the locale, so it works even when none could be made.
        if (cp >= 'A' && cp <= 'Z') {
            cp += 'a' - 'A';
        } else if (cp >= 0x80 && loc) {
            cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
        }
        encode(cp, out);
    }
    return out;
}

}  // namespace velquor::filesystem
