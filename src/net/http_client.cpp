/*
 * Carries a request through its redirects, one exchange at a time, on the caller's thread. Each
 * pass of the loop builds a Hop from the current address, method and headers, and run_hop gives
 * back either the final summary or a location to judge. Concurrent calls share the settings and
 * the curl session, so whatever changes between hops lives in locals of send. fetch is a layer
 * over send: its handlers gather the body and enforce the size cap by throwing.
 */
#include "net/http_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "net/curl_session.hpp"
#include "net/curl_transfer.hpp"
#include "net/url.hpp"
#include "util/os_error.hpp"

namespace velquor::net {
namespace {

using detail::Clock;

// Credentials that stay with the origin they were given for.
constexpr std::string_view kOriginBoundHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie"};
constexpr std::string_view kBodyHeaders[] = {"Content-Type", "Content-Length", "Content-Encoding"};

[[noreturn]] void refuse(std::string text) { throw HttpError(HttpErrorKind::InvalidRequest, std::move(text), false); }

Url checked_url(const std::string& text) {
    auto url = parse_url(text);
    if (!url) refuse("the address is not a valid URL");
    if (url->scheme != "http" && url->scheme != "https") refuse("the address is not an http or https URL");
    return *url;
}

// Header lines for one hop. An empty value is written "Name;", libcurl's
// form for sending a header without a value ("Name:" would delete it).
std::vector<std::string> header_lines(const Headers& headers, const Request& request,
                                      const ClientSettings& settings, Method method) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers.entries()) {
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    // A Range the caller set itself wins over range_from. A range_from of 500 asks for
    // "bytes=500-", from that offset to the end.
    if (request.range_from && !headers.contains("Range")) {
        lines.push_back("Range: bytes=" + std::to_string(*request.range_from) + "-");
    }
    if (!settings.user_agent.empty() && !headers.contains("User-Agent")) {
        lines.push_back("User-Agent: " + settings.user_agent);
    }
    if (method == Method::Post) {
        // libcurl would otherwise wait for "100 Continue" on larger bodies and
        // label every body as a form.
        if (!headers.contains("Expect")) lines.emplace_back("Expect:");
        if (!headers.contains("Content-Type")) lines.emplace_back("Content-Type:");
    }
    return lines;
}

// Other redirect statuses, such as 307 and 308, keep the method, so a Post goes out again with its
// body and body headers.
bool turns_into_get(int status, Method method) {
    if (method == Method::Get) return false;
    return status == 301 || status == 302 || status == 303;
}

}  // namespace

struct HttpClient::Impl {
    ClientSettings settings;
    detail::CurlSession session;

    TransferSummary send(const Request& request, const ResponseHandlers& handlers,
                         const runtime::CancelToken* cancel) const;
};

HttpClient::HttpClient(ClientSettings settings) {
    if (settings.ca_file) {
        // Opened and closed again just to learn whether it can be read, so a bad path fails here
        // rather than at the first request.
        const int probe = ::open(settings.ca_file->c_str(), O_RDONLY | O_CLOEXEC);
        if (probe < 0) {
            // Saved before the message is built, since allocating strings may change errno.
            const int err = errno;
            throw Error("could not read the trust roots file " + settings.ca_file->string(), os_error_cause(err));
        }
        ::close(probe);
    }
    if (auto problem = header_problem("User-Agent", settings.user_agent)) throw Error(*problem);
    if (settings.tick.count() <= 0) settings.tick = std::chrono::milliseconds(100);
    impl_ = std::make_unique<Impl>();
    impl_->settings = std::move(settings);
}

HttpClient::~HttpClient() = default;

const ClientSettings& HttpClient::settings() const noexcept { return impl_->settings; }

TransferSummary HttpClient::Impl::send(const Request& request, const ResponseHandlers& handlers,
                                       const runtime::CancelToken* cancel) const {
    // Read once, before the loop, so that time spent on earlier hops counts towards the whole
    // request instead of starting anew at each redirect.
    const std::uint64_t started_ms = detail::limit_clock_ms(settings);
    Url current = checked_url(request.url);
    for (const auto& [name, value] : request.headers.entries()) {
        if (auto problem = header_problem(name, value)) refuse(*problem);
    }

    detail::HopContext context;
    context.share = session.share();
    context.settings = &settings;
    context.limits = settings.limits.overridden_by(request.limits);
    context.started_ms = started_ms;
    context.cancel = cancel;
    context.handlers = &handlers;
    // With no redirect rule set, a 3xx is to come back as the final answer, so the loop below has
    // no location to put to the rule.
    context.redirects_followed = static_cast<bool>(settings.redirects);

    Headers headers = request.headers;
    Method method = request.method;
    // Addresses requested so far, the first included. The rule sees this list before the new
    // target joins it, so at the first redirect it holds one entry.
    std::vector<std::string> chain{current.text};
    for (;;) {
        detail::Hop hop;
        hop.method = method;
        // The serialised address, so the server is asked for what every other
        // part of the program takes the address to be.
        hop.url = current.parts.href_without_fragment();
        hop.header_lines = header_lines(headers, request, settings, method);
        hop.body = &request.body;
        if (request.check_peer) hop.check_peer = &request.check_peer;
        detail::HopResult result = detail::run_hop(context, hop);
        if (!result.location) return std::move(result.summary);

        // A Location may be relative, so it is resolved against the address that sent it, not
        // against the one the caller asked for.
        auto target = resolve_url(current, *result.location);
        if (!target) throw HttpError(HttpErrorKind::Redirect, "redirected to an address that is not a valid URL", false);
        // The rule runs before the scheme check below, so it may be handed a target that is
        // neither http nor https, and its own refusal text comes first.
        if (auto refusal = settings.redirects(*target, chain)) {
            throw HttpError(HttpErrorKind::Redirect, std::move(*refusal), false);
        }
        if (target->scheme != "http" && target->scheme != "https") {
            throw HttpError(HttpErrorKind::Redirect, "redirected to a URL that is not http or https", false);
        }
        // The method outlives this pass: once a Post has turned into a Get, later hops stay Get,
        // even after a 307.
        if (turns_into_get(result.summary.head.status, method)) {
            method = Method::Get;
            for (auto name : kBodyHeaders) headers.remove(name);
        }
        // The removal is from the copy kept across hops, so it lasts: going from origin A to B and
        // back to A, the last hop carries no Authorization.
        if (!same_origin(current, *target)) {
            for (auto name : kOriginBoundHeaders) headers.remove(name);
        }
        chain.push_back(target->text);
        // Comes last because the origin check needs the old address and the chain needs the
        // target's text before it is moved away.
        current = std::move(*target);
    }
}

TransferSummary HttpClient::send(const Request& request, const ResponseHandlers& handlers) const {
    return impl_->send(request, handlers, nullptr);
}

TransferSummary HttpClient::send(const Request& request, const ResponseHandlers& handlers,
                                 const runtime::CancelToken& cancel) const {
    return impl_->send(request, handlers, &cancel);
}

BodyTooLarge::BodyTooLarge(std::uint64_t cap)
    : Error("the answer is larger than " + std::to_string(cap) + " bytes"), cap_(cap) {}

namespace {

BufferedResponse collect(const HttpClient& client, const Request& request, const runtime::CancelToken* cancel,
                         std::uint64_t max_body) {
    BufferedResponse out;
    ResponseHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
        // An announced length over the cap ends the transfer before any body is kept. Without one,
        // on_data does the counting.
        if (const auto length = head.content_length(); length && *length > max_body) throw BodyTooLarge(max_body);
        return Flow::Continue;
    };
    handlers.on_data = [&](std::string_view piece) {
        // The body never grows past max_body, so the subtraction cannot wrap, as adding the sizes
        // might. With a cap of 10 and 8 bytes held, a piece of 2 fits and one of 3 throws.
        if (piece.size() > max_body - out.body.size()) throw BodyTooLarge(max_body);
        out.body.append(piece);
        return Flow::Continue;
    };
    TransferSummary summary = cancel ? client.send(request, handlers, *cancel) : client.send(request, handlers);
    out.head = std::move(summary.head);
    return out;
}

}  // namespace

BufferedResponse HttpClient::fetch(const Request& request, std::uint64_t max_body) const {
    return collect(*this, request, nullptr, max_body);
}

BufferedResponse HttpClient::fetch(const Request& request, const runtime::CancelToken& cancel,
                                   std::uint64_t max_body) const {
    return collect(*this, request, &cancel, max_body);
}

}  // namespace velquor::net
