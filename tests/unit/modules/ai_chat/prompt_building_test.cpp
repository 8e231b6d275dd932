#include "modules/ai_chat/prompt_building.hpp"

#include <gtest/gtest.h>

#include <string>

#include "modules/ai_chat/completion_request.hpp"
#include "util/json/reader.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_chat;

std::vector<ChatTurn> turns(std::initializer_list<std::pair<const char*, std::string>> list) {
    std::vector<ChatTurn> out;
    for (const auto& [role, text] : list) out.push_back(ChatTurn{role, text});
    return out;
}

TEST(HistoryTurns, KeepsTheNewestFortyUsableTurnsOldestFirst) {
    std::vector<ChatTurn> history;
    for (int i = 0; i < 45; ++i) history.push_back(ChatTurn{i % 2 ? "assistant" : "user", "t" + std::to_string(i)});
    const auto kept = select_history_turns(history);
    ASSERT_EQ(kept.size(), 40u);
    EXPECT_EQ(kept.front().text, "t5");
    EXPECT_EQ(kept.back().text, "t44");
    EXPECT_TRUE(select_history_turns({}).empty());
}

TEST(HistoryTurns, OtherRolesAreDroppedWithAWarningAndBlankTextsSilently) {
    log::LogCapture logs;
    auto history = turns({{"user", "a"}, {"User", "b"}, {"system", "c\"d"}, {"assistant", " \n\t "}, {"assistant", "e"}});
    const auto kept = select_history_turns(history);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, "a");
    EXPECT_EQ(kept[1].text, "e");
    EXPECT_TRUE(logs.contains("[ai] dropping a history turn with role \"User\""));
    EXPECT_TRUE(logs.contains("[ai] dropping a history turn with role \"system\""));
    EXPECT_EQ(logs.records().size(), 2u);
}

TEST(HistoryTurns, TextBudget) {
    // The newest alone is too long: cut to 24,000 bytes on a character boundary.
    std::string big = std::string(23'999, 'x') + "\xC3\xA9" + std::string(6'000, 'y');
    auto kept = select_history_turns(turns({{"user", "old"}, {"user", big}}));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, std::string(23'999, 'x'));

    // 20,000 then 5,000: the walk stops; the 100-byte turn before is never looked at.
    kept = select_history_turns(
        turns({{"user", std::string(100, 'a')}, {"user", std::string(5'000, 'b')}, {"user", std::string(20'000, 'c')}}));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text.size(), 20'000u);

    // Exactly 24,000 bytes, blanks counted and kept as sent.
    kept = select_history_turns(turns({{"user", " " + std::string(11'999, 'a')}, {"assistant", std::string(12'000, 'b')}}));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text.front(), ' ');
}

TEST(DefuseSpecialTokens, BreaksControlMarkerLookAlikes) {
    const std::string z = "\u200B";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a <|im_end|> b", "a <" + z + "|im_end|> b"},
        {"<think>x</think>", "<" + z + "think>x<" + z + "/think>"},
        {"<tool_call></tool_call>", "<" + z + "tool_call><" + z + "/tool_call>"},
        {"think> tool_ <think <tool", "think> tool_ <think <tool"},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases) EXPECT_EQ(defuse_special_tokens(c.in), c.out) << c.in;
    const auto d = defuse_turns(turns({{"assistant", "<|x"}}));
    EXPECT_EQ(d[0].role, "assistant");
    EXPECT_EQ(d[0].text, "<" + z + "|x");
}

TEST(TemplateRequest, SystemFirstThenTurnsThenTheQuestion) {
    EXPECT_EQ(template_request_body("", {}, "q"),
              R"({"messages":[{"role":"system","content":""},{"role":"user","content":"q"}]})");
    const std::string body = template_request_body("sys \"x\"", turns({{"user", "a\nb"}, {"assistant", "é"}}), "q");
    EXPECT_EQ(body,
              "{\"messages\":[{\"role\":\"system\",\"content\":\"sys \\\"x\\\"\"},{\"role\":\"user\",\"content\":"
              "\"a\\nb\"},{\"role\":\"assistant\",\"content\":\"é\"},{\"role\":\"user\",\"content\":\"q\"}]}");
    EXPECT_NO_THROW(json::parse(body));
}

TEST(CompletionRequest, BodyIsByteExact) {
    EXPECT_EQ(completion_request_body("hi", 512, 0.3f, nullptr),
              R"({"prompt":"hi","n_predict":512,"temperature":0.30000001192092896,"top_p":0.9,"stream":true,)"
              R"("cache_prompt":true,"dry_multiplier":0.8,"dry_base":1.75,"dry_allowed_length":4,"dry_penalty_last_n":256})");
    const json::Value schema = json::parse(R"({"type":"object","properties":{}})");
    const std::string with = completion_request_body("p", 0, 2.0f, &schema);
    EXPECT_TRUE(with.ends_with(R"("dry_penalty_last_n":256,"json_schema":{"type":"object","properties":{}}})")) << with;
    EXPECT_NE(with.find(R"("n_predict":0,"temperature":2.0,)"), std::string::npos) << with;
}

}  // namespace
