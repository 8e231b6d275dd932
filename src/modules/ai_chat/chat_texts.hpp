#pragma once
// The sentences the learner sees when a chat request fails, and the log
// summaries of the model server's error replies (its texts go only to the log).
#include <exception>
#include <string>
#include <string_view>

#include "modules/ai_server/server_stop.hpp"
#include "util/json/value.hpp"

namespace velquor::ai_chat {

inline constexpr std::string_view kTooMuchText =
    "That was too much for the assistant to read at once. Start a new chat or shorten the code.";
inline constexpr std::string_view kCouldNotAnswer = "The assistant couldn't answer. Try again.";
inline constexpr std::string_view kStoppedPartway = "The assistant stopped partway through. Ask again.";
// Also what a stopped unresponsive server throws.
using ai_server::kStoppedResponding;
inline constexpr std::string_view kLostContact = "Lost contact with the assistant. Ask again and it will restart.";
inline constexpr std::string_view kNotRunning = "The assistant is not running.";
// A question whose server ended under it, or whose connection led to another
// program (nothing was sent there).
inline constexpr std::string_view kStopped = "The assistant stopped. Ask again and it will restart.";
inline constexpr std::string_view kTakenOver =
    "Another program took the assistant's place, so your question was not sent. Ask again and it will restart.";

// "{type} ({code})", or the type alone without an integer code; "unknown"
// without a string type.
std::string describe_server_error(const json::Value& error);

// describe_server_error of the reply's "error", or
// "not llama-server's error JSON ({n} bytes)".
std::string describe_error_body(std::string_view body);

// True when the server's error says the text does not fit its context:
// its message names the context size or the context shift ("the request
// exceeds the available context size", "context shift is disabled"; any
// letter case). Only the message counts, not the type.
bool is_context_size_error(const json::Value& error);

// The sentence for an error reply of the server: too much text only for a
// 400 whose error is a context-size one, "couldn't answer" for the rest.
std::string_view error_status_text(int status, std::string_view body);

// At most 200 characters, then "…".
std::string clip_for_log(std::string_view text);

// The "ai:error" message of a failed chat job: the HTTP client's failures
// (logged) are "Lost contact…", anything else its own outermost message.
std::string describe_request_failure(std::exception_ptr error);

}  // namespace velquor::ai_chat
