/*
 * Both decoders rely on escaped_byte to recognise a complete escape; the strict one checks the
 * whole text first, then leaves the decoding to the lenient one.
 */
#include "util/percent_decode.hpp"

namespace velquor {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of the escape at text[at] ("%XX"), or -1 when there is none.
int escaped_byte(std::string_view text, std::size_t at) {
    // In "%4" at + 2 equals the size, so it is refused before a digit past the end is read.
    if (text[at] != '%' || at + 2 >= text.size()) return -1;
    const int hi = hex_value(text[at + 1]);
    const int lo = hex_value(text[at + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int byte = escaped_byte(text, i);
        if (byte < 0) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(byte);
        // Skips the two digits, so "%2541" gives "%41": a decoded "%" never starts another escape.
        i += 2;
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (escaped_byte(text, i) < 0) return std::nullopt;
        i += 2;
    }
    return percent_decode(text);
}

}  // namespace velquor
