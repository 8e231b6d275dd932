/*
 * Turns bytes into padded base64 text and back, with the decoder refusing text the encoder could
 * not have produced. Both directions pass three bytes, or four symbols, at a time through one
 * 24-bit value. They share kAlphabet, from which the decode table is derived at compile time, so
 * the two cannot drift apart.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdio>

#include "util/error.hpp"

namespace velquor {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

// Inverts kAlphabet: 'A' gives 0, '/' gives 63, everything else kInvalid. With 256 entries, any
// unsigned char is a valid index. '=' stays kInvalid too, which is how the decoder notices
// misplaced padding.
constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecode = make_decode_table();

// The byte is printed as a number, so control characters and parts of UTF-8 sequences stay
// readable in the message.
[[noreturn]] void fail_symbol(const char* what, unsigned char c, std::size_t offset) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "invalid %s %u at offset %zu", what, static_cast<unsigned>(c), offset);
    throw Error(buf);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // The bytes 4D 61 6E become 0x4D616E, whose 6-bit groups 19, 22, 5, 46 give "TWFu".
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = in.size() - i;
    if (rest == 1) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        throw Error("invalid base64 length " + std::to_string(text.size()));
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t q = 0; q < text.size(); q += 4) {
        const bool last_quad = q + 4 == text.size();
        int pad = 0;
        if (last_quad) {
            // Padding counts only if the quad's last symbol is '='. In "AB=C" pad stays 0, so the
            // '=' fails the table lookup below.
            if (text[q + 3] == '=') pad = text[q + 2] == '=' ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[q + k]);
            if (k >= 4 - static_cast<std::size_t>(pad)) {
                // Padding adds six zero bits, keeping the real bytes at the same positions as in a
                // full quad.
                v <<= 6;
                continue;
            }
            const std::int8_t d = kDecode[c];
            if (d == kInvalid) {
                if (c == '=') throw Error("invalid base64 padding at offset " + std::to_string(q + k));
                fail_symbol("base64 symbol", c, q + k);
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // Bits that the padding leaves unused must be zero, or two texts
        // would decode to the same bytes.
        if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) {
            // The last symbol before the padding holds the stray bits: "TR==" gives 0x4D1000, so
            // 'R' at offset 1 is reported.
            const std::size_t at = q + 3 - static_cast<std::size_t>(pad);
            fail_symbol("last base64 symbol", static_cast<unsigned char>(text[at]), at);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace velquor
