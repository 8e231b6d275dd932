#pragma once
// The argument `request` of "ai_chat": a chat question with its system text,
// the earlier turns and the generation options. Only ever read, from the
// parsed argument value:
//
//   auto req = json::read_arg<ChatRequest>(args, "ai_chat", "request");
//
// An object by keys (unknown keys skipped) or an array of the fields in
// order, of which the first three are needed. The limits on sizes and ranges
// belong to the chat itself, not to reading.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/ai/f32_codec.hpp"
#include "util/json/record.hpp"
#include "util/json/value.hpp"

namespace velquor::types::ai {

struct ChatTurn {
    std::string role;  // any text
    std::string text;

    friend bool operator==(const ChatTurn&, const ChatTurn&) = default;
};

struct ChatRequest {
    std::string request_id;  // comes back in the request's events
    std::string system;
    std::string prompt;
    std::vector<ChatTurn> history;
    std::optional<std::uint32_t> max_tokens;
    std::optional<float> temperature;
    std::optional<json::Value> json_schema;  // any value but null, taken whole
    bool background = false;

    friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

constexpr auto json_record(json::Tag<ChatTurn>) {
    using json::field;
    return json::record("ChatTurn", field("role", &ChatTurn::role), field("text", &ChatTurn::text));
}

constexpr auto json_record(json::Tag<ChatRequest>) {
    using json::field;
    using R = ChatRequest;
    return json::record("ChatRequest",
                        field("requestId", &R::request_id),
                        field("system", &R::system),
                        field("prompt", &R::prompt),
                        field("history", &R::history).or_default(),
                        field("maxTokens", &R::max_tokens).or_default(),
                        field("temperature", &R::temperature).or_default().with<OptionalF32Codec>(),
                        field("jsonSchema", &R::json_schema).or_default(),
                        field("background", &R::background).or_default());
}

}  // namespace velquor::types::ai
