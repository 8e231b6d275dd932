/*
 * Asks a server for "/health" once and sorts the result into three states, so that callers can
 * retry, go on or give up without handling exceptions.
 */
#include "modules/ai_server/health_probe.hpp"

#include "modules/ai_server/port_owner.hpp"

namespace velquor::ai_server {

ServerHealth probe_health(const net::HttpClient& client, const ServerPeer& peer, const runtime::CancelToken& cancel) {
    try {
        const net::Request request = server_request(peer, "/health");
        net::ResponseHandlers handlers;
        bool ok = false;
        handlers.on_head = [&ok](const net::ResponseHead& head) {
            ok = head.is_success();
            // The status alone decides, so the transfer stops at the head and `ok` already holds
            // the answer.
            return net::Flow::Stop;
        };
        client.send(request, handlers, cancel);
        return ok ? ServerHealth::Ready : ServerHealth::NotYet;
    } catch (const ConnectionUnchecked&) {
        return ServerHealth::Unchecked;
    } catch (...) {
        return ServerHealth::NotYet;  // refused, timed out, cut: not ready yet
    }
}

}  // namespace velquor::ai_server
