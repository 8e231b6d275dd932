#pragma once
// Addresses as the HTTP client and its callers see them. Parsing is the URL
// standard's (net/whatwg_url.hpp), so an address is read here exactly as the
// image cache and every other part of the program read it, and `text` is its
// serialised form: spaces, quotes and braces percent-encoded, host in ASCII.
// "example.com/x" is not an address: the scheme must be written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/whatwg_url.hpp"

namespace velquor::net {

struct Url {
    std::string text;    // the serialised address (href)
    std::string scheme;  // lower case
    std::string host;    // serialised host: lower case, IPv6 in brackets
    std::uint16_t port;  // explicit, or the scheme's default (0 when it has none)
    WhatwgUrl parts;
};

// The parsed address, or nothing when `text` is not an absolute URL with a
// non-empty host. Any scheme parses; callers decide which they accept.
std::optional<Url> parse_url(std::string_view text);

// Resolves a Location value against the address it came from.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

// True for an absolute https address (scheme compared without case).
bool is_https_url(std::string_view text);

// Same scheme, host and port.
bool same_origin(const Url& a, const Url& b);

}  // namespace velquor::net
