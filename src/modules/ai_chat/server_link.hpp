#pragma once
// How one chat job speaks to the running model server: its HTTP client
// (connect limit only), the loopback port and the per-start access key
// (sent only in the Authorization header, never logged).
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

struct ServerLink {
    runtime::Runtime* rt = nullptr;
    std::shared_ptr<const net::HttpClient> client;
    std::uint16_t port = 0;
    std::string api_key;
    std::shared_ptr<shell::EventSink> events;
    StopUnresponsive stop_unresponsive;
    ChatTimings timings;
    // The head and piece limits are measured on this clock; null: the system's.
    std::shared_ptr<const Clock> clock;

    // "http://127.0.0.1:<port><path>"
    std::string url(std::string_view path) const;
    // The JSON POST with the Authorization header.
    net::Request post_json(std::string_view path, std::string body) const;
};

// The chat job's client: connecting limited to 10 s, nothing else.
std::shared_ptr<const net::HttpClient> make_chat_client();

}  // namespace velquor::ai_chat
