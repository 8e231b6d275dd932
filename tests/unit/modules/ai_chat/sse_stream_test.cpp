// The event reader of the streamed answer, fed the same bytes in one piece
// and in random splits.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fixtures/test_app.hpp"
#include "modules/ai_chat/chat_texts.hpp"
#include "modules/ai_chat/sse_lines.hpp"
#include "modules/ai_chat/stream_completion.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_chat;
using velquor::testing::RecordingSink;

// A body with CRLF and LF endings, comments, blank and non-data lines,
// multi-byte text, junk payloads and the final event.
std::string sample_body() {
    return ": comment\n"
           "data: {\"content\":\"Hel\"}\n\n"
           "event: x\r\n"
           "  data: {\"content\":\"lo \\u00e9t\xC3\xA9 \xF0\x9F\x98\x80\"}\r\n"
           "data:{\"content\":\"not read\"}\n"
           "data: not json\n"
           "data: [1,2]\n"
           "data: {\"content\":\"\"}\n"
           "data: {\"content\":5,\"tokens_evaluated\":-1}\n"
           "data: {\"tokens_evaluated\":12}\n"
           "data: {\"tokens_evaluated\":13.5,\"stop_type\":\"ignored\"}\n"
           "data: {\"content\":\"!\\n\\\"q\\\"\",\"stop\":true,\"stop_type\":\"limit\",\"truncated\":true}\n";
}

struct Read {
    CompletionResult result;
    std::vector<std::pair<std::string, std::string>> events;
};

Read read_in_pieces(const std::string& body, const std::vector<std::size_t>& cuts) {
    RecordingSink sink;
    CompletionReader reader(sink, "r1");
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        reader.feed(std::string_view(body).substr(from, cut - from));
        from = cut;
    }
    reader.feed(std::string_view(body).substr(from));
    return {reader.result(), sink.events()};
}

TEST(SseStream, WholeBodyGivesTheEventsInOrder) {
    const Read r = read_in_pieces(sample_body(), {});
    EXPECT_EQ(r.result.text, "Hello \u00e9t\u00e9 \U0001F600!\n\"q\"");
    EXPECT_EQ(r.result.stop_type, "limit");
    EXPECT_EQ(r.result.tokens_evaluated, 12u);
    EXPECT_TRUE(r.result.truncated);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].first, "ai:chunk");
    EXPECT_EQ(r.events[0].second, R"({"requestId":"r1","delta":"Hel"})");
    EXPECT_EQ(r.events[2].second, R"({"requestId":"r1","delta":"!\n\"q\""})");
}

TEST(SseStream, RandomSplitsGiveTheSameEventsAndText) {
    const std::string body = sample_body();
    const Read whole = read_in_pieces(body, {});
    for (const unsigned seed : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 89u, 144u, 233u}) {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<std::size_t> at(1, body.size() - 1);
        std::vector<std::size_t> cuts;
        const std::size_t n = 1 + seed % 40;
        for (std::size_t i = 0; i < n; ++i) cuts.push_back(at(gen));
        std::sort(cuts.begin(), cuts.end());
        const Read split = read_in_pieces(body, cuts);
        EXPECT_EQ(split.result.text, whole.result.text) << "seed " << seed;
        EXPECT_EQ(split.result.stop_type, whole.result.stop_type);
        EXPECT_EQ(split.result.tokens_evaluated, whole.result.tokens_evaluated);
        EXPECT_EQ(split.events, whole.events) << "seed " << seed;
    }
    // Byte by byte too.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < body.size(); ++i) every.push_back(i);
    EXPECT_EQ(read_in_pieces(body, every).events, whole.events);
}

TEST(SseStream, StopWithoutTypeKeepsTheStopTypeAndReadsTruncated) {
    const Read r = read_in_pieces("data: {\"stop\":true,\"truncated\":1}\ndata: {\"truncated\":true}\n", {});
    EXPECT_EQ(r.result.stop_type, "eos");
    EXPECT_FALSE(r.result.truncated);
    const Read empty = read_in_pieces("", {});
    EXPECT_EQ(empty.result.text, "");
    EXPECT_EQ(empty.result.stop_type, "eos");
}

TEST(SseStream, ErrorEventsFailWithTheLearnersSentence) {
    log::LogCapture logs;
    struct Case {
        std::string event;
        std::string_view message;
    } cases[] = {
        {R"({"error":{"message":"the request exceeds the available context size","type":"x"},"content":"no"})",
         kTooMuchText},
        {R"({"error":{"message":"oops","type":"exceed_context_size_error","code":400}})", kStoppedPartway},
        {R"({"error":"plain"})", kStoppedPartway},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        CompletionReader reader(sink, "r1");
        try {
            reader.feed("data: " + c.event + "\ndata: {\"content\":\"after\"}\n");
            ADD_FAILURE() << "no failure for " << c.event;
        } catch (const Error& e) {
            EXPECT_EQ(e.context(), c.message);
        }
        EXPECT_TRUE(sink.events().empty());
        EXPECT_EQ(reader.result().text, "");
    }
    EXPECT_TRUE(logs.contains("[ai] generation failed mid-stream: exceed_context_size_error (400)"));
    EXPECT_TRUE(logs.contains("[ai] generation failed mid-stream: unknown"));
    EXPECT_TRUE(logs.contains("[ai] mid-stream error text: the assistant stopped unexpectedly"));
}

TEST(SseStream, ErrorLinesAreEventsHoldingTheError) {
    SseBuffer buffer;
    buffer.append("data: {\"content\":\"a\"}\n\n"
                  "error: {\"code\":500,\"message\":\"context shift is disabled\",\"type\":\"server_error\"}\n\n"
                  "error: not json\r\n"
                  "error:{\"code\":1}\n"
                  "errors: {}\n");
    std::vector<std::string> events;
    for (const json::Value& v : drain_sse_events(buffer)) events.push_back(json::write(v));
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"content":"a"})",
                          R"({"error":{"code":500,"message":"context shift is disabled","type":"server_error"}})",
                          R"({"error":{}})",
                      }));
}

TEST(SseStream, RepetitionCutEndsTheRead) {
    RecordingSink sink;
    CompletionReader reader(sink, "r1");
    std::string body = "data: {\"content\":\"Intro\\n\"}\n";
    for (int i = 0; i < 6; ++i) body += "data: {\"content\":\"same line again\\n\"}\n";
    body += "data: {\"content\":\"never\"}\n";
    EXPECT_TRUE(reader.feed(body));
    EXPECT_EQ(reader.result().stop_type, "repetition");
    EXPECT_EQ(reader.result().text, "Intro\nsame line again");
    EXPECT_EQ(sink.events().size(), 6u);  // the chunks before the cut were sent
}

TEST(SseStream, ALineWithoutLineFeedIsCapped) {
    SseBuffer buffer(16);
    buffer.append("data: 1234567\n");
    buffer.append("0123456789");
    EXPECT_THROW(buffer.append("0123456789"), Error);
    RecordingSink sink;
    CompletionReader reader(sink, "r1");
    const std::string huge(kMaxSseLineBytes + 1, 'x');
    try {
        reader.feed(huge);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), kStoppedPartway);
    }
}

TEST(ServerErrorTexts, DescribeAndClip) {
    EXPECT_EQ(describe_error_body(R"({"error":{"type":"invalid_request_error","code":400}})"),
              "invalid_request_error (400)");
    EXPECT_EQ(describe_error_body(R"({"error":{"type":"t","code":"400"}})"), "t");
    EXPECT_EQ(describe_error_body(R"({"error":{"type":"t","code":4.5}})"), "t");
    EXPECT_EQ(describe_error_body(R"({"error":{"code":-3}})"), "unknown (-3)");
    EXPECT_EQ(describe_error_body("<html>"), "not llama-server's error JSON (6 bytes)");
    EXPECT_EQ(describe_error_body(R"({"x":1})"), "not llama-server's error JSON (7 bytes)");
    std::string e200;
    for (int i = 0; i < 200; ++i) e200 += "\xC3\xA9";
    EXPECT_EQ(clip_for_log(e200), e200);
    EXPECT_EQ(clip_for_log(e200 + "z"), e200 + "\u2026");
}

}  // namespace
