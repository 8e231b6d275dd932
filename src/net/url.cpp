/*
 * Turns the URL parser's result into the client's own address type. Parsing and resolving both end
 * in describe(), which refuses an address without a host and fills in the fields that callers
 * compare.
 */
#include "net/url.hpp"

namespace velquor::net {
namespace {

std::uint16_t scheme_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

std::optional<Url> describe(std::optional<WhatwgUrl> parsed) {
    if (!parsed || !parsed->hostname || parsed->hostname->empty()) return std::nullopt;
    Url url;
    url.text = parsed->href();
    url.scheme = parsed->scheme;
    url.host = *parsed->hostname;
    url.port = parsed->port ? *parsed->port : scheme_port(parsed->scheme);
    // Moved last, since the lines above still read from it.
    url.parts = std::move(*parsed);
    return url;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) { return describe(parse_whatwg_url(text)); }

std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
    // An empty reference would otherwise resolve to the base address itself.
    if (reference.empty()) return std::nullopt;
    return describe(parse_whatwg_url(reference, base.parts));
}

bool is_https_url(std::string_view text) {
    auto url = parse_url(text);
    return url && url->scheme == "https";
}

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace velquor::net
