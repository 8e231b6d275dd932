/*
 * Runs one blocking request on the pool while the coroutine waits. The head handler records the
 * head and decides whether the body is wanted; the data handler then gathers the body up to the
 * cap. A single stop token joins the two reasons to end early.
 */
#include "modules/online_tests/http_get.hpp"

#include "runtime/runtime.hpp"

namespace velquor::online_tests {

runtime::Task<net::BufferedResponse> http_get(shell::AppHandle app, net::ClientSettings client, net::Request request,
                                              GetOptions options) {
    request.limits = request.limits.overridden_by(options.limits);
    auto job = [&](const runtime::CancelToken& abandoned) {
        runtime::CancelToken stop;
        const auto on_abandon = abandoned.on_cancel([stop] { stop.cancel(); });
        const auto on_exit = app.exit_token().on_cancel([stop] { stop.cancel(); });
        // Takes both callbacks back on each way out, returned or thrown; otherwise the exit token
        // would keep callbacks for requests long finished.
        struct Unregister {
            const runtime::CancelToken& a;
            runtime::CancelToken::Registration ra;
            const runtime::CancelToken& e;
            runtime::CancelToken::Registration re;
            ~Unregister() {
                a.unregister(ra);
                e.unregister(re);
            }
        } unregister{abandoned, on_abandon, app.exit_token(), on_exit};

        std::optional<net::HttpClient> http;
        try {
            http.emplace(client);
        } catch (const Error& e) {
            throw ClientSetupFailed(e.context());
        }
        net::BufferedResponse out;
        net::ResponseHandlers handlers;
        handlers.on_head = [&](const net::ResponseHead& head) {
            // Stored before the decision below, so that an answer stopped at its head still
            // carries its status.
            out.head = head;
            if (options.on_head) options.on_head(head);
            const bool wanted = !options.head_only && (head.is_success() || !options.skip_failed_body);
            if (!wanted) return net::Flow::Stop;
            if (const auto length = head.content_length(); options.max_body && length && *length > *options.max_body)
                throw BodyTooLarge(*options.max_body);
            return net::Flow::Continue;
        };
        // Counts what really arrives, as the head may give no length. With a cap of 10 and 8 bytes
        // held, a piece of 2 passes and a piece of 3 throws.
        handlers.on_data = [&](std::string_view piece) {
            if (options.max_body && out.body.size() + piece.size() > *options.max_body)
                throw BodyTooLarge(*options.max_body);
            out.body.append(piece);
            return net::Flow::Continue;
        };
        http->send(request, handlers, stop);
        return out;
    };
    co_return co_await app.runtime().spawn_blocking(std::move(job));
}

}  // namespace velquor::online_tests
