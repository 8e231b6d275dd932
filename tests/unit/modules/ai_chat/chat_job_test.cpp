// The chat job's two pure rules: how the last round's stop type becomes the
// finish reason, and when an answer cut at its token limit is continued.
#include <gtest/gtest.h>

#include "modules/ai_chat/chat_job.hpp"

namespace {

using velquor::ai_chat::continuation_budget;
using velquor::ai_chat::finish_reason;

TEST(ChatJob, FinishReasonOfTheLastStopType) {
    struct Case {
        const char* stop_type;
        bool cancelled;
        const char* reason;
    };
    const Case cases[] = {
        {"limit", false, "length"},         {"limit", true, "cancelled"},       {"stalled", false, "stalled"},
        {"repetition", false, "repetition"}, {"cancelled", false, "cancelled"}, {"eos", false, "stop"},
        {"word", false, "stop"},             {"eos", true, "stop"},             {"", false, "stop"},
    };
    for (const auto& c : cases) EXPECT_EQ(finish_reason(c.stop_type, c.cancelled), c.reason) << c.stop_type;
}

TEST(ChatJob, ContinuationBudgetCountsThreeBytesPerTokenAndAMargin) {
    struct Case {
        std::uint32_t context;
        std::uint64_t prompt_tokens;
        std::size_t answer_bytes;
        std::uint64_t left;
        bool enough;
    };
    const Case cases[] = {
        {4096, 1000, 9000, 32, false},      // 1,000 + 3,000 + 64 used
        {16384, 1000, 9000, 12320, true},
        {4096, 4096, 0, 0, false},          // more used than there is
        {1160, 1000, 0, 96, true},          // exactly the smallest round
        {1159, 1000, 0, 95, false},
        {4096, 0, 2, 4032, true},           // bytes rounded down
    };
    for (const auto& c : cases) {
        const auto b = continuation_budget(c.context, c.prompt_tokens, c.answer_bytes);
        EXPECT_EQ(b.left, c.left) << c.context << " " << c.prompt_tokens << " " << c.answer_bytes;
        EXPECT_EQ(b.enough, c.enough) << c.context << " " << c.prompt_tokens << " " << c.answer_bytes;
    }
}

}  // namespace
