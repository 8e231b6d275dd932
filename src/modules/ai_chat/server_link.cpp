#include "modules/ai_chat/server_link.hpp"

#include <fmt/core.h>

namespace velquor::ai_chat {

std::string ServerLink::url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }

net::Request ServerLink::post_json(std::string_view path, std::string body) const {
    net::Request request;
    request.method = net::Method::Post;
    request.url = url(path);
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Authorization", "Bearer " + api_key);
    request.body = std::move(body);
    request.check_peer = check_peer;
    return request;
}

std::shared_ptr<const net::HttpClient> make_chat_client() {
    net::ClientSettings settings;
    settings.limits.connect = std::chrono::seconds(10);
    // Loopback only; a redirect from the model server is never followed.
    settings.redirects = {};
    settings.tick = std::chrono::milliseconds(50);
    return std::make_shared<const net::HttpClient>(std::move(settings));
}

}  // namespace velquor::ai_chat
