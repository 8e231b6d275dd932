#pragma once
// Ending the model server and the chat questions that depend on it.
//
//   co_await stop_model_server(server, "switching model");   // waits for a start in progress
//   co_await cancel_request(*server, request_id);
#include <memory>
#include <optional>
#include <string>

#include "modules/ai_server/ai_server.hpp"

namespace velquor::ai_server {

inline constexpr std::string_view kStoppedResponding = "The assistant stopped responding. Ask again and it will restart.";

// Kills a process already taken out of the state, waits for it, releases
// the record; then "stopped" in every case. Never fails.
runtime::Task<void> stop_server_process(std::optional<ServerProcess> process, AiServer& server, std::string reason);

// The full stop: waits for the start lock, cancels every registered
// question, takes the process out and stops it. Never fails.
runtime::Task<void> stop_model_server(std::shared_ptr<AiServer> server, std::string reason);

// Stops the server of a chat request that got no answer; always throws
// kStoppedResponding.
runtime::Task<void> restart_unresponsive_server(AiServer& server);

// Takes out and stops the server a chat request lost before it answered
// (gone, broken off, or not behind its port) and counts it toward
// lost_backoff. Returns whether it had ended on its own. Never fails.
runtime::Task<bool> stop_lost_server(AiServer& server, std::string reason);

// Cancels one registered question; an unknown id changes nothing.
runtime::Task<void> cancel_request(AiServer& server, std::string request_id);

}  // namespace velquor::ai_server
