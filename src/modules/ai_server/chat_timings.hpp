#pragma once
// The waits of a chat question. The defaults are the shipped values; tests
// shrink them.
#include <chrono>

namespace velquor::ai_server {

struct ChatTimings {
    std::chrono::milliseconds template_limit{90'000};  // the model's template applied
    std::chrono::milliseconds head_limit{300'000};     // the answer starts
    std::chrono::milliseconds piece_limit{90'000};     // between pieces of the answer
    std::chrono::milliseconds displace_wait{10'000};   // a background job gives way to a question
};

}  // namespace velquor::ai_server
