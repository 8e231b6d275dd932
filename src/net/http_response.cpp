/*
 * Reads what a caller wants to know from a received head; a length that is missing, empty or
 * malformed comes back as nothing, not as an error.
 */
#include "net/http_response.hpp"

#include <charconv>

#include "net/reason_phrase.hpp"

namespace velquor::net {

std::string ResponseHead::status_text() const { return net::status_text(status); }

std::optional<std::uint64_t> ResponseHead::content_length() const {
    auto value = headers.get("Content-Length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t n = 0;
    const char* end = value->data() + value->size();
    auto [ptr, ec] = std::from_chars(value->data(), end, n);
    // Digits must fill the whole value: "12, 12" stops at the comma and gives nothing, as does a
    // number past 64 bits.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return n;
}

}  // namespace velquor::net
