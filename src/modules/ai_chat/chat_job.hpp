#pragma once
// The chat commands and the job that answers one question: admission under
// the one-chat-job rule (a question may push a background request aside),
// the server start raced against the question's cancel token, the prompt,
// the streamed answer with up to two continuation rounds, and exactly one
// closing event ("ai:done" or "ai:error").
//
//   co_await ai_chat(server, request);        // answers once the job has started
//   co_await ai_cancel(server, "r1");
#include <cstdint>
#include <memory>
#include <string>

#include "modules/ai_chat/server_link.hpp"
#include "modules/ai_server/ai_server.hpp"
#include "runtime/task.hpp"
#include "types/ai/chat_request.hpp"

namespace velquor::ai_chat {

using types::ai::ChatRequest;

inline constexpr std::size_t kMaxQuestionBytes = 524'288;
inline constexpr std::size_t kMaxSchemaBytes = 32'768;
inline constexpr std::string_view kStillAnswering = "The assistant is still answering your last question.";

using ai_server::ChatJobGuard;

// The finish reason of an answer whose last round ended with `stop_type`.
std::string finish_reason(std::string_view stop_type, bool cancelled);

// The token budget of a continuation round, or none when it is not worth one.
struct ContinuationBudget {
    std::uint64_t left = 0;
    bool enough = false;
};
ContinuationBudget continuation_budget(std::uint32_t context_size, std::uint64_t prompt_tokens,
                                       std::size_t answer_bytes);

// The waits are the server state's settings.chat.
runtime::Task<void> ai_chat(std::shared_ptr<ai_server::AiServer> server, ChatRequest request);
runtime::Task<void> ai_cancel(std::shared_ptr<ai_server::AiServer> server, std::string request_id);

// The job itself; started by ai_chat once the request holds the slot.
runtime::Task<void> run_chat_job(ChatRequest request, std::shared_ptr<ai_server::AiServer> server,
                                 std::shared_ptr<ai_server::ActiveRequest> active, ChatJobGuard guard);

}  // namespace velquor::ai_chat
