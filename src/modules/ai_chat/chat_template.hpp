#pragma once
// The model's own chat template, applied by the model server
// (POST /apply-template), raced against the request's cancel token and a
// 90-second limit.
//
//   TemplateOutcome t = co_await apply_chat_template(link, cancel, request.system, turns, question);
//   if (t.kind == TemplateOutcome::Kind::Prompt) use(t.prompt);
#include <exception>
#include <string>
#include <vector>

#include "modules/ai_chat/prompt_building.hpp"
#include "modules/ai_chat/server_link.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/task.hpp"

namespace velquor::ai_chat {

// The templated prompt is the learner's text and more; anything this large
// is not a template reply.
inline constexpr std::size_t kMaxTemplateReplyBytes = 64u << 20;

struct TemplateOutcome {
    enum class Kind { Prompt, Failure, Cancelled, TimedOut };
    Kind kind = Kind::Failure;
    std::string prompt;
    // Kind::Failure: a velquor::Error with the learner's sentence, or the
    // HTTP client's net::HttpError.
    std::exception_ptr failure;
};

runtime::Task<TemplateOutcome> apply_chat_template(const ServerLink& link, runtime::CancelToken cancel,
                                                   std::string system, std::vector<ChatTurn> turns,
                                                   std::string question);

}  // namespace velquor::ai_chat
