#pragma once
// The URL standard's basic parser (WHATWG), for absolute URLs without a base:
// special and non-special schemes, hosts (domains through IDNA, IPv4 and
// IPv6 forms, opaque hosts), ports, path percent-encoding with dot segments
// and backslashes, and opaque paths. Query and fragment are not kept.
//
//   auto u = parse_whatwg_url("https://EXAMPLE.com/a/./b/../c%2e?x#y");
//   u->hostname == "example.com"; u->pathname == "/a/c%2e";
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::net {

struct WhatwgUrl {
    std::string scheme;                  // lower case, without ":"
    std::optional<std::string> hostname;  // serialised host; none when the URL has no host
    std::optional<std::uint16_t> port;    // none for a default or absent port
    bool opaque_path = false;
    // The path as the standard serialises it: "/" and each segment, or the
    // opaque path as it stands. Percent-encoded, never decoded.
    std::string pathname;
};

// Nothing when the text is not an absolute URL.
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input);

}  // namespace velquor::net
