#pragma once
// The per-answer policy of one HTML page: its nonce placeholders replaced by
// fresh nonces, and the policy header with those nonces and the page's hash
// sources added to "script-src" and "style-src".
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "config/hash_source.hpp"

namespace velquor::config {

struct SecuredPage {
    std::string text;    // the page with every placeholder replaced
    std::string header;  // the "Content-Security-Policy" value
};

// 64 bits from the operating system's random source.
std::uint64_t random_nonce();

SecuredPage secure_page(std::string_view policy, std::string page_text, std::span<const HashSource> hashes,
                        const std::function<std::uint64_t()>& next_nonce = random_nonce);

}  // namespace velquor::config
