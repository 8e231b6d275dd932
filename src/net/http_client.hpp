#pragma once
// The one HTTP(S) client of the native side (libcurl underneath).
//
// Blocking: a transfer runs on the caller's thread, so callers put it on the
// blocking pool. The answer's head reaches on_head before any body; the body
// then streams through on_data. Every tick the client checks the cancel token
// and the limits and calls on_tick, so a cancel ends a transfer within one
// tick. Failures are thrown as HttpError; anything a handler throws ends the
// transfer and comes out of send() unchanged.
//
// Addresses are read by the URL standard's parser and each request goes to
// the address as that parser serialises it ("a b.png" is asked for as
// "a%20b.png"); the fragment is never sent.
//
// Only http and https are spoken; TLS is always verified; redirects are
// followed by the client's rule, and Authorization, Proxy-Authorization and
// Cookie are dropped when a redirect leaves the origin.
//
// A request's check_peer sees the two ends of each connection it is to go
// over before any of it is sent, so a caller can make sure who it talks to
// (a loopback port another local user could have taken).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_error.hpp"
#include "net/http_request.hpp"
#include "net/http_response.hpp"
#include "net/redirect_rule.hpp"
#include "runtime/cancel_token.hpp"
#include "util/clock.hpp"

namespace velquor::net {

struct ClientSettings {
    std::string user_agent;  // empty: no User-Agent header
    // Defaults for every request. Without a connect limit libcurl's own
    // (300 s) applies.
    Limits limits;
    RedirectRule redirects = follow_redirects(10);
    // PEM file of trust roots used in place of the system's. Tests point it
    // at their own CA; the shipped program leaves it unset.
    std::optional<std::filesystem::path> ca_file;
    // How often limits, the cancel token and on_tick are looked at.
    std::chrono::milliseconds tick{100};
    // The clock the total and silence limits (total, no_answer, no_data)
    // are measured on; null: the steady clock. A test moves its own past a
    // limit instead of waiting one out. It must outlive the client. The
    // connect limit is libcurl's own, in real time.
    const Clock* limit_clock = nullptr;
};

enum class Flow { Continue, Stop };

struct ResponseHandlers {
    // The final answer's status and headers (not those of followed
    // redirects). Stop ends the transfer without reading the body.
    std::function<Flow(const ResponseHead&)> on_head;
    // One piece of the body. Stop ends the transfer.
    std::function<Flow(std::string_view)> on_data;
    // Once per tick while the transfer runs.
    std::function<void()> on_tick;
};

struct TransferSummary {
    ResponseHead head;
    std::uint64_t body_bytes = 0;
    bool stopped = false;  // a handler answered Stop
};

struct BufferedResponse {
    ResponseHead head;
    std::string body;
};

// The most body fetch() keeps unless the caller names its own cap: more than
// any answer the app reads whole needs, and far from what a machine holds.
inline constexpr std::uint64_t kFetchCap = 64ull << 20;

// A body past fetch()'s cap, announced or sent: the transfer ends there.
class BodyTooLarge : public Error {
public:
    explicit BodyTooLarge(std::uint64_t cap);
    std::uint64_t cap() const noexcept { return cap_; }

private:
    std::uint64_t cap_;
};

class HttpClient {
public:
    // Throws Error when the client cannot be set up (unreadable ca_file).
    explicit HttpClient(ClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Safe to call from several threads at once.
    TransferSummary send(const Request& request, const ResponseHandlers& handlers) const;
    TransferSummary send(const Request& request, const ResponseHandlers& handlers,
                         const runtime::CancelToken& cancel) const;

    // The whole body in memory, whatever the status; a body longer than
    // max_body fails with BodyTooLarge, before any of it is read when its
    // length is announced.
    BufferedResponse fetch(const Request& request, std::uint64_t max_body = kFetchCap) const;
    BufferedResponse fetch(const Request& request, const runtime::CancelToken& cancel,
                           std::uint64_t max_body = kFetchCap) const;

    const ClientSettings& settings() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquor::net
