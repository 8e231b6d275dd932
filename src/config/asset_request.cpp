/*
 * Answers a request for a front-end asset. The address is reduced to a path, the path is expanded
 * to four candidate keys, and the first key present in the assets supplies the body. HTML pages
 * also pass through secure_page() when a policy is set, which yields the policy header and the
 * page text together. The answer becomes a plain-text 500 only when no candidate is found.
 */
#include "config/asset_request.hpp"

#include <utility>


#include "config/content_type.hpp"
#include "config/page_policy.hpp"
#include "util/log/log.hpp"
#include "util/percent_decode.hpp"
#include "util/utf8.hpp"

namespace velquor::config {
namespace {

constexpr std::string_view kLogTarget = "app_lib::config::assets";

// Control characters from the address stay out of the log's line structure.
std::string for_log(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

}  // namespace

std::string requested_asset_path(std::string_view uri) {
    std::string path = ipc::scheme_request_path(std::string(uri));
    // One slash is dropped before decoding, so an encoded `%2F` at the end survives this step.
    // `/docs/` becomes `docs`, while `/` becomes empty and then `index.html`.
    if (path.ends_with('/')) path.pop_back();
    std::string p = utf8_lossy(percent_decode(path));
    if (p.starts_with('/')) p.erase(0, 1);
    if (p.empty()) p = "index.html";
    return p;
}

// Splits on both kinds of slash and drops empty and `.` segments, so `a//./b\c` becomes `/a/b/c`.
// A `..` is kept as an ordinary segment, and input with no segments gives `/`.
std::string normalise_asset_key(std::string_view candidate) {
    std::string key;
    key.reserve(candidate.size() + 1);
    std::size_t i = 0;
    while (i < candidate.size()) {
        auto end = candidate.find_first_of("/\\", i);
        if (end == std::string_view::npos) end = candidate.size();
        std::string_view segment = candidate.substr(i, end - i);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        i = end + 1;
    }
    return key.empty() ? "/" : key;
}

// For `about` the order is `/about`, `/about.html`, `/about/index.html`, `/index.html`. The exact
// name must come first; the last entry lets an address that names no asset still load the main
// page.
std::array<std::string, 4> asset_key_candidates(std::string_view p) {
    std::string base(p);
    return {normalise_asset_key(base), normalise_asset_key(base + ".html"), normalise_asset_key(base + "/index.html"),
            normalise_asset_key("index.html")};
}

ipc::SchemeResponse answer_asset_request(const FrontEndAssets& assets, const SecurityConfig& security,
                                           std::string_view uri, std::string_view origin) {
    const std::string p = requested_asset_path(uri);
    ipc::SchemeResponse answer;

    for (const auto& key : asset_key_candidates(p)) {
        auto bytes = assets.get(key);
        if (!bytes) {
            log::debug(kLogTarget, "asset {} not found; trying the next candidate", for_log(key));
            continue;
        }
        answer.status = 200;
        // The type is judged from the requested path and the bytes, not from the candidate key
        // that was found.
        answer.headers.emplace_back("Content-Type", std::string(asset_content_type(p, *bytes)));
        if (key.ends_with(".html")) {
            // Invalid UTF-8 is replaced here, so a page's body can differ from its stored bytes
            // even when no policy is set.
            std::string text = utf8_lossy({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
            if (security.csp) {
                // The hashes are looked up by the key that was found, since `p` may name the page
                // without its `.html` ending.
                auto hashes = assets.page_hashes(key);
                auto secured = secure_page(*security.csp, std::move(text), hashes);
                answer.headers.emplace_back("Content-Security-Policy", std::move(secured.header));
                text = std::move(secured.text);
            }
            answer.body.assign(text.begin(), text.end());
        } else {
            answer.body = std::move(*bytes);
        }
        answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
        for (const auto& h : security.headers) answer.headers.push_back(h);
        return answer;
    }

    // Reached only when `/index.html`, the last candidate, is missing too.
    log::error(kLogTarget, "asset not found: {}", for_log(p));
    answer.status = 500;
    answer.headers.emplace_back("Content-Type", "text/plain");
    answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    const std::string missing = "asset not found: " + p;
    answer.body.assign(missing.begin(), missing.end());
    return answer;
}

}  // namespace velquor::config
