#pragma once
// The URL standard's basic parser (WHATWG) and its serialiser: the one URL
// parser of the program. Special and non-special schemes, credentials, hosts
// (domains through IDNA, IPv4 and IPv6 forms, opaque hosts), ports, path
// percent-encoding with dot segments and backslashes, opaque paths, query
// and fragment, and references resolved against a base URL.
//
//   auto u = parse_whatwg_url("https://EXAMPLE.com/a/./b/../c%2e?x y#z");
//   u->hostname == "example.com"; u->pathname == "/a/c%2e";
//   u->href() == "https://example.com/a/c%2e?x%20y#z";
//   parse_whatwg_url("../d", *u)->href() == "https://example.com/d";
//
// Every character that may not stand in a URL comes out percent-encoded, and
// tabs and newlines are dropped, so href() never holds a space or a control.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::net {

struct WhatwgUrl {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> hostname;  // serialised host; none when the URL has no host
    std::optional<std::uint16_t> port;    // none for a default or absent port
    bool opaque_path = false;
    // The path as the standard serialises it: "/" and each segment, or the
    // opaque path as it stands. Percent-encoded, never decoded.
    std::string pathname;
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    // The whole URL as the standard serialises it.
    std::string href() const;
    // href() without the fragment: what is asked of a server.
    std::string href_without_fragment() const;
};

// Nothing when the text is not an absolute URL.
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input);

// The text read as a reference against `base` (an absolute URL in its own
// right wins); nothing on failure.
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view input, const WhatwgUrl& base);

}  // namespace velquor::net
