#pragma once
// Address checks shared by the HTTP client and its callers. Parsing is
// libcurl's URL parser with scheme guessing off, so "example.com/x" is not an
// address and the scheme must be written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::net {

struct Url {
    std::string text;    // normalised full address
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::uint16_t port;  // explicit, or the scheme's default
};

// The parsed address, or nothing when `text` is not an absolute URL with a
// host. Any scheme parses; callers decide which they accept.
std::optional<Url> parse_url(std::string_view text);

// Resolves a Location value against the address it came from.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

// True for an absolute https address (scheme compared without case).
bool is_https_url(std::string_view text);

// Same scheme, host and port.
bool same_origin(const Url& a, const Url& b);

}  // namespace velquor::net
