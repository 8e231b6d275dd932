#pragma once
// The three chat events of the assistant ("ai:server:state" is the model
// server's own). Every payload member is a string, always
// present, in the order written here; a failed send is ignored.
//
//   emit_chunk(sink, "r1", "Hel");                 // "ai:chunk" {"requestId","delta"}
//   emit_done(sink, "r1", {"stop", "Hello"});      // "ai:done" {"requestId","finishReason","text"}
//   emit_chat_error(sink, "r1", "Lost contact…");  // "ai:error" {"requestId","message"}
#include <string>
#include <string_view>

#include "shell/event_sink.hpp"

namespace velquor::ai_chat {

inline constexpr std::string_view kLogTarget = "app_lib::modules::ai_server";

struct ChatOutcome {
    std::string finish_reason;  // "stop", "length", "stalled", "repetition" or "cancelled"
    std::string text;
};

// The payload texts, for senders that write them elsewhere.
std::string chunk_payload(std::string_view request_id, std::string_view delta);
std::string done_payload(std::string_view request_id, const ChatOutcome& outcome);
std::string chat_error_payload(std::string_view request_id, std::string_view message);

void emit_chunk(shell::EventSink& sink, std::string_view request_id, std::string_view delta) noexcept;
void emit_done(shell::EventSink& sink, std::string_view request_id, const ChatOutcome& outcome) noexcept;
void emit_chat_error(shell::EventSink& sink, std::string_view request_id, std::string_view message) noexcept;

}  // namespace velquor::ai_chat
