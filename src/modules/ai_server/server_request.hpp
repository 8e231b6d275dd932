#pragma once
// Every request to a model server process we started: to 127.0.0.1 at its
// port, always with the check that each new connection's far end is that
// process's own socket (server_peer_check), and with its key when given.
//
//   net::Request props = server_request({port, pid}, "/props", key);
//   net::Request health = server_request({port, pid}, "/health");    // no key
//   net::Request ask = server_json_post({port, pid}, "/completion", key, body);
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_request.hpp"

namespace velquor::ai_server {

struct ServerPeer {
    std::uint16_t port = 0;
    pid_t pid = 0;
};

// A GET of `path`; the Authorization header only with a key.
net::Request server_request(const ServerPeer& peer, std::string_view path, std::string_view api_key = {});

// A POST of the JSON `body` to `path` with the key.
net::Request server_json_post(const ServerPeer& peer, std::string_view path, std::string_view api_key,
                              std::string body);

}  // namespace velquor::ai_server
