#pragma once
// Turning a chat request into the model's prompt: the part of the history
// that is replayed, control-marker look-alikes broken up in the learner's
// text, and the template request body for the model server.
//
//   auto turns = defuse_turns(select_history_turns(request.history));
//   std::string body = template_request_body(request.system, turns, defuse_special_tokens(request.prompt));
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "types/ai/chat_request.hpp"

namespace velquor::ai_chat {

using types::ai::ChatTurn;

inline constexpr std::size_t kMaxHistoryTurns = 40;
inline constexpr std::size_t kHistoryTextBudget = 24'000;

// From the newest turn backwards: "user" and "assistant" turns with some
// non-blank text, at most 40 and 24,000 bytes of text; the newest usable
// turn alone is cut to fit. Oldest first.
std::vector<ChatTurn> select_history_turns(const std::vector<ChatTurn>& history);

// Puts U+200B after the "<" of "<|", "<think>", "</think>", "<tool_" and "</tool_".
std::string defuse_special_tokens(std::string_view text);
std::vector<ChatTurn> defuse_turns(const std::vector<ChatTurn>& turns);

// {"messages":[{"role":"system","content":…},…turns…,{"role":"user","content":question}]}
std::string template_request_body(std::string_view system, const std::vector<ChatTurn>& turns,
                                  std::string_view question);

}  // namespace velquor::ai_chat
