// Whether an answer text holds anything but white space.
#include <cstdint>

#include "modules/offline_attempts/marking.hpp"

namespace velquor::offline_attempts {

namespace {

// Unicode's White_Space property.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point at text[i] and its length in bytes. Texts come from the
// JSON reader, which only lets well-formed UTF-8 through; a stray byte is
// taken as one non-space character.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = b(i);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    std::uint32_t c = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (b(i + k) & 0x3F);
    length = n;
    return c;
}

}  // namespace

bool is_blank_answer(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (!is_white_space(decode_at(text, i, length))) return false;
        i += length;
    }
    return true;
}

}  // namespace velquor::offline_attempts
