/*
 * Builds the page and its policy header together, so that the nonces written into the text are the
 * ones the header lists. Scripts are handled first and styles second, each by replacing
 * placeholders and then extending the matching directive. The policy is rendered only after both.
 */
#include "config/page_policy.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "config/nonce_placeholders.hpp"
#include "config/policy_directives.hpp"
#include "crypto/random.hpp"

namespace velquor::config {

std::uint64_t random_nonce() {
    std::array<std::uint8_t, 8> b{};
    crypto::fill_random(b);
    std::uint64_t n = 0;
    // The first byte ends up as the highest one.
    for (auto byte : b) n = (n << 8) | byte;
    return n;
}

namespace {

// Replaces each occurrence by its own nonce; the nonces in the order made.
std::vector<std::string> replace_placeholders(std::string& text, std::string_view placeholder,
                                              const std::function<std::uint64_t()>& next_nonce) {
    std::vector<std::string> nonces;
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        std::string nonce = std::to_string(next_nonce());
        text.replace(at, placeholder.size(), nonce);
        // Continues after the inserted nonce, so replaced text is not searched again.
        at += nonce.size();
        nonces.push_back(std::move(nonce));
    }
    return nonces;
}

void add_sources(PolicyDirectives& policy, std::string_view directive, const std::vector<std::string>& nonces,
                 std::span<const HashSource> hashes, HashKind kind) {
    bool any_hash = std::any_of(hashes.begin(), hashes.end(), [&](const HashSource& h) { return h.kind == kind; });
    // Returns before the directive is touched, so a page with no nonces or hashes of this kind
    // keeps the configured policy as it is.
    if (nonces.empty() && !any_hash) return;
    auto& sources = policy.at(directive);
    // Nonces and hashes alone would not admit the app's own files by origin, so 'self' is added
    // unless the directive already has it.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes) {
        if (h.kind == kind) sources.emplace_back(h.text);
    }
}

}  // namespace

SecuredPage secure_page(std::string_view policy_text, std::string page_text, std::span<const HashSource> hashes,
                        const std::function<std::uint64_t()>& next_nonce) {
    auto policy = PolicyDirectives::parse(policy_text);
    // Changes page_text in place and returns the nonces for the header, so it has to run before
    // add_sources.
    auto script_nonces = replace_placeholders(page_text, kScriptNoncePlaceholder, next_nonce);
    add_sources(policy, "script-src", script_nonces, hashes, HashKind::Script);
    auto style_nonces = replace_placeholders(page_text, kStyleNoncePlaceholder, next_nonce);
    add_sources(policy, "style-src", style_nonces, hashes, HashKind::Style);
    return {std::move(page_text), policy.render()};
}

}  // namespace velquor::config
