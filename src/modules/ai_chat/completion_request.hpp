#pragma once
// The body of one streamed completion request, key by key in a fixed order,
// compact, with the schema (when given) last.
//
//   std::string body = completion_request_body(prompt, 512, 0.3f, nullptr);
//   // {"prompt":"…","n_predict":512,"temperature":0.30000001192092896,"top_p":0.9,…}
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace velquor::ai_chat {

// The float is widened to a double as it is (0.3f is 0.30000001192092896).
std::string completion_request_body(std::string_view prompt, std::uint32_t n_predict, float temperature,
                                    const json::Value* json_schema);

}  // namespace velquor::ai_chat
