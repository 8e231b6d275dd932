/*
 * Builds requests to the model server on this machine; the POST form extends the plain one, so
 * both carry the same peer check and key rule.
 */
#include "modules/ai_server/server_request.hpp"

#include <fmt/core.h>

#include "modules/ai_server/port_owner.hpp"

namespace velquor::ai_server {

net::Request server_request(const ServerPeer& peer, std::string_view path, std::string_view api_key) {
    net::Request request;
    // The path follows the port directly, so it must begin with a slash: port 8080 and "/health"
    // end in ":8080/health".
    request.url = fmt::format("http://127.0.0.1:{}{}", peer.port, path);
    if (!api_key.empty()) request.headers.add("Authorization", fmt::format("Bearer {}", api_key));
    request.check_peer = server_peer_check(peer.pid);
    return request;
}

net::Request server_json_post(const ServerPeer& peer, std::string_view path, std::string_view api_key,
                              std::string body) {
    net::Request request = server_request(peer, path, api_key);
    request.method = net::Method::Post;
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    return request;
}

}  // namespace velquor::ai_server
