#pragma once
// How one chat job speaks to the running model server: its HTTP client
// (connect limit only), the loopback port, the per-start access key (sent
// only in the Authorization header, never logged) and the check each of its
// connections must pass before anything is sent over it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "modules/ai_server/chat_timings.hpp"
#include "net/http_client.hpp"
#include "runtime/task.hpp"
#include "shell/event_sink.hpp"
#include "util/clock.hpp"

namespace velquor::runtime {
class Runtime;
}

namespace velquor::ai_chat {

using ai_server::ChatTimings;

// Stops a server that did not answer in time (the reason is the caller's).
using StopUnresponsive = std::function<runtime::Task<void>()>;

// The chat job's client: connecting limited to 10 s, nothing else.
std::shared_ptr<const net::HttpClient> make_chat_client();

// Built whole for one chat job; nothing in it changes after.
class ServerLink {
public:
    // `rt` must outlive the link; the head and piece limits are measured on
    // `clock` (the server's; must be set). Every request of the link goes
    // out with `check_peer` (empty: none).
    ServerLink(runtime::Runtime& rt, std::uint16_t port, std::string api_key, std::shared_ptr<shell::EventSink> events,
               StopUnresponsive stop_unresponsive, ChatTimings timings, std::shared_ptr<const Clock> clock,
               net::PeerCheck check_peer = {}, std::shared_ptr<const net::HttpClient> client = make_chat_client())
        : rt(rt),
          client(std::move(client)),
          port(port),
          api_key(std::move(api_key)),
          events(std::move(events)),
          stop_unresponsive(std::move(stop_unresponsive)),
          timings(timings),
          check_peer(std::move(check_peer)),
          clock_(std::move(clock)) {}

    runtime::Runtime& rt;
    const std::shared_ptr<const net::HttpClient> client;
    const std::uint16_t port;
    const std::string api_key;
    const std::shared_ptr<shell::EventSink> events;
    const StopUnresponsive stop_unresponsive;
    const ChatTimings timings;
    const net::PeerCheck check_peer;

    const Clock& clock() const { return *clock_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(std::string_view path) const;
    // The JSON POST with the Authorization header and the peer check.
    net::Request post_json(std::string_view path, std::string body) const;

private:
    std::shared_ptr<const Clock> clock_;
};

}  // namespace velquor::ai_chat
