#include "net/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace velquor::net {
namespace {

struct UrlHandleFree {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string value(out);
    curl_free(out);
    return value;
}

bool has_forbidden_bytes(std::string_view text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return true;
    }
    return false;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::optional<Url> describe(CURLU* h) {
    auto full = part(h, CURLUPART_URL);
    auto scheme = part(h, CURLUPART_SCHEME);
    auto host = part(h, CURLUPART_HOST);
    if (!full || !scheme || !host || host->empty()) return std::nullopt;
    // CURLU_DEFAULT_PORT fills in the scheme's port when none is written;
    // schemes curl does not know have none.
    auto port = part(h, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::uint16_t port_number = 0;
    if (port) {
        unsigned long n = std::stoul(*port);
        if (n > 65535) return std::nullopt;
        port_number = static_cast<std::uint16_t>(n);
    }
    return Url{*full, lower(*scheme), lower(*host), port_number};
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    // Spaces and controls are never part of an address we send; curl would
    // otherwise accept some of them.
    if (text.empty() || has_forbidden_bytes(text)) return std::nullopt;
    UrlHandle h(curl_url());
    if (!h) return std::nullopt;
    std::string owned(text);
    if (curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    return describe(h.get());
}

std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
    if (reference.empty() || has_forbidden_bytes(reference)) return std::nullopt;
    UrlHandle h(curl_url());
    if (!h) return std::nullopt;
    if (curl_url_set(h.get(), CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string owned(reference);
    if (curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    return describe(h.get());
}

bool is_https_url(std::string_view text) {
    auto url = parse_url(text);
    return url && url->scheme == "https";
}

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace velquor::net
