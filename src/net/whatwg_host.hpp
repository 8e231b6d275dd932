#pragma once
// Host parsing of the URL standard: "[...]" IPv6, opaque hosts of
// non-special schemes, and domains (percent-decoded, mapped to ASCII by
// UTS #46 through ICU, then read as IPv4 when they end in a number).
#include <optional>
#include <string>
#include <string_view>

namespace velquor::net {

// The serialised host, or nothing on failure.
std::optional<std::string> parse_whatwg_host(std::string_view input, bool is_opaque);

// The domain-to-ASCII step (not strict); nothing on failure.
std::optional<std::string> whatwg_domain_to_ascii(std::string_view domain);

}  // namespace velquor::net
