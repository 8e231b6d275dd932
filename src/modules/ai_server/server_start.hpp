#pragma once
// The only road by which the chat model server starts: the back-off gate,
// joining another caller's start, and the start plan under the start lock.
//
//   AiServerStatus s = co_await ensure_server_ready(server, /*explicit=*/false);
//   co_await start_server_task(server, !request.background);   // the chat job's start
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "modules/ai_server/ai_server.hpp"
#include "util/outermost_message.hpp"

namespace velquor::ai_server {

inline constexpr std::string_view kCouldNotStart = "The assistant could not start.";

// A background start refused during the back-off, with this much time left.
std::string backoff_refusal_text(std::uint64_t left_ms);
// A chat job's start refused while servers keep ending under questions.
std::string keeps_stopping_text(std::uint64_t left_ms);
// The refusal after the given count of failures in a row; none below 2.
std::optional<std::uint64_t> backoff_delay_seconds(std::uint32_t failures);
// Failures that do not count for the back-off.
bool exempt_from_backoff(std::exception_ptr error);

std::string could_not_start_error(const std::optional<std::string>& text);

// The status of the running server, or an error whose text the learner sees.
// `explicit_start`: a person asked; skips the back-off and never joins
// another caller's failed start.
runtime::Task<AiServerStatus> ensure_server_ready(std::shared_ptr<AiServer> server, bool explicit_start);

// The chat job's start: refused (keeps_stopping_text) while the back-off of
// servers that keep ending runs; else with `explicit_start` the start
// back-off is cleared first; then a background start.
runtime::Task<void> start_server_task(std::shared_ptr<AiServer> server, bool explicit_start);

}  // namespace velquor::ai_server
