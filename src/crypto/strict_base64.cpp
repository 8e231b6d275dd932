#include "crypto/strict_base64.hpp"

#include "util/base64.hpp"
#include "util/error.hpp"

namespace velquor::crypto::detail {
namespace {

bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 30)) return std::nullopt;
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!in_alphabet(text[i])) return std::nullopt;
    }

    // The shared decoder refuses stray bits in the last group as well; no
    // need to open libcrypto for it.
    try {
        return base64_decode(text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace velquor::crypto::detail
