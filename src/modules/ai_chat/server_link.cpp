#include "modules/ai_chat/server_link.hpp"

#include <fmt/core.h>

#include "modules/ai_server/server_request.hpp"

namespace velquor::ai_chat {

net::Request ServerLink::post_json(std::string_view path, std::string body) const {
    return ai_server::server_json_post({port, pid}, path, api_key, std::move(body));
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
