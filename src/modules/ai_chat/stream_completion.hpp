#pragma once
// One streamed completion from the model server: the request, the two time
// limits (300 s for the answer to start, which is the head and then the
// first piece of the body, sent once the server has read the whole prompt;
// 90 s between pieces after that),
// the request's cancel token, "ai:chunk" for every piece of text, and the
// runaway-repetition cut.
//
//   CompletionResult r = co_await stream_completion(link, cancel, "r1",
//                                                   {.prompt = p, .temperature = 0.3f, .n_predict = 512});
//   // r.stop_type: "eos", the server's own ("limit", …), "cancelled", "stalled" or "repetition"
//
// Failures are velquor::Errors holding the learner's sentence, or the HTTP
// client's own net::HttpError for a transport failure. The server's own
// failures ("error: " lines of a 200 stream, error statuses) give "too much
// text" only when they are about the context size.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/ai_chat/server_link.hpp"
#include "modules/ai_chat/sse_lines.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/task.hpp"
#include "util/json/value.hpp"

namespace velquor::ai_chat {

inline constexpr std::size_t kMaxErrorBodyBytes = 1u << 20;

struct CompletionParams {
    std::string prompt;
    const json::Value* json_schema = nullptr;
    float temperature = 0.3f;
    std::uint32_t n_predict = 512;
};

struct CompletionResult {
    std::string text;
    std::string stop_type = "eos";
    std::uint64_t tokens_evaluated = 0;
    bool truncated = false;
};

// The stream's state while the body arrives; one call, one reader.
// The server refused the prompt as larger than its context, before any
// stream; the text is the learner's "too much" one. A continuation round
// that meets it ends the answer where it stands.
class ContextExceeded : public Error {
public:
    using Error::Error;
};

class CompletionReader {
public:
    CompletionReader(shell::EventSink& events, std::string_view request_id) : events_(events), request_id_(request_id) {}

    // Adds body bytes and handles every complete event. True when an event
    // ended the call (a repetition cut); throws on an error event or a line
    // past the cap.
    bool feed(std::string_view bytes);

    CompletionResult& result() { return result_; }
    // Events read so far; comment lines (the server's keep-alives) are none.
    std::uint64_t events() const { return events_read_; }

private:
    // True when the event ended the call.
    bool handle(const json::Value& event);

    shell::EventSink& events_;
    std::string_view request_id_;
    SseBuffer buffer_;
    CompletionResult result_;
    std::uint64_t events_read_ = 0;
};

runtime::Task<CompletionResult> stream_completion(const ServerLink& link, runtime::CancelToken cancel,
                                                  std::string request_id, CompletionParams params);

}  // namespace velquor::ai_chat
