#pragma once
// How one chat job speaks to the running model server: its HTTP client
// (connect limit only), the loopback port and the server process's id, whose
// socket each new connection must reach before anything is sent over it
// (ai_server::server_request), and the per-start access key (sent only in
// the Authorization header, never logged).
#include <sys/types.h>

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
    // only to a connection held by process `pid`.
    ServerLink(runtime::Runtime& rt, std::uint16_t port, pid_t pid, std::string api_key,
               std::shared_ptr<shell::EventSink> events, StopUnresponsive stop_unresponsive, ChatTimings timings,
               std::shared_ptr<const Clock> clock, std::shared_ptr<const net::HttpClient> client = make_chat_client())
        : rt(rt),
          client(std::move(client)),
          port(port),
          pid(pid),
          api_key(std::move(api_key)),
          events(std::move(events)),
          stop_unresponsive(std::move(stop_unresponsive)),
          timings(timings),
          clock_(std::move(clock)) {}

    runtime::Runtime& rt;
    const std::shared_ptr<const net::HttpClient> client;
    const std::uint16_t port;
    const pid_t pid;
    const std::string api_key;
    const std::shared_ptr<shell::EventSink> events;
    const StopUnresponsive stop_unresponsive;
    const ChatTimings timings;

    const Clock& clock() const { return *clock_; }
    // The JSON POST with the Authorization header and the peer check.
    net::Request post_json(std::string_view path, std::string body) const;

private:
    std::shared_ptr<const Clock> clock_;
};

}  // namespace velquor::ai_chat
