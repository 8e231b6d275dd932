#pragma once
// Internal to net/: one request/answer exchange on libcurl's multi interface,
// polled in ticks. Redirects are not followed here; the client decides.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace velquor::net::detail {

using Clock = std::chrono::steady_clock;

struct Hop {
    Method method = Method::Get;
    std::string url;
    std::vector<std::string> header_lines;  // already checked, "Name: value"
    const std::string* body = nullptr;      // Post only
    const PeerCheck* check_peer = nullptr;  // none: every peer
};

struct HopContext {
    CURLSH* share = nullptr;
    const ClientSettings* settings = nullptr;
    Limits limits;                 // merged for this request
    std::uint64_t started_ms = 0;  // start of the whole request, on the limit clock
    const runtime::CancelToken* cancel = nullptr;
    const ResponseHandlers* handlers = nullptr;
    bool redirects_followed = true;  // 3xx with Location comes back as a redirect
};

struct HopResult {
    // Set when the answer is a redirect for the client to judge; the head is
    // then that of the redirect and no handler saw it.
    std::optional<std::string> location;
    TransferSummary summary;
};

// Now on the clock `settings` measures its limits on.
std::uint64_t limit_clock_ms(const ClientSettings& settings);

// Throws HttpError, or what a handler threw.
HopResult run_hop(const HopContext& context, const Hop& hop);

}  // namespace velquor::net::detail
