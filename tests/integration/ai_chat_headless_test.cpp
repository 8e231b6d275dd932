// Chat questions through the headless door, answered by the fake model
// server: streamed pieces, continuation rounds, cancelling, a stalled or
// repeating answer, failures, and the one-question-at-a-time rule.
#include <gtest/gtest.h>
#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai_data_root.hpp"
#include "fixtures/eventually.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace vt = velquor::testing;
using vt::AiRoot;
using vt::call;
using vt::HeadlessProcess;

using Env = std::vector<std::pair<std::string, std::string>>;

bool for_request(const json::Value& event, std::string_view name, std::string_view id) {
    if (event.find("event")->as_string() != name) return false;
    const json::Value* payload = event.find("payload");
    return payload && payload->find("requestId")->as_string() == id;
}

std::vector<json::Value> closing_events(const std::vector<json::Value>& events, std::string_view id) {
    std::vector<json::Value> out;
    for (const auto& e : events)
        if (for_request(e, "ai:done", id) || for_request(e, "ai:error", id)) out.push_back(e);
    return out;
}

std::string streamed_text(const std::vector<json::Value>& events, std::string_view id) {
    std::string text;
    for (const auto& e : events)
        if (for_request(e, "ai:chunk", id)) text += e.find("payload")->find("delta")->as_string();
    return text;
}

// "ai:done" or "ai:error" with its payload written out, once the request ended.
std::string wait_closing(HeadlessProcess& p, std::string_view id, std::chrono::milliseconds limit = 30s) {
    const bool ended =
        p.wait_for_events([&](const std::vector<json::Value>& events) { return !closing_events(events, id).empty(); },
                          limit);
    if (!ended) return "(no closing event) " + p.stderr_text();
    const json::Value e = closing_events(p.events(), id).front();
    return e.find("event")->as_string() + " " + json::write(*e.find("payload"));
}

std::string chat_args(std::string_view id, std::string_view extra = "") {
    return fmt::format(R"({{"request":{{"requestId":"{}","system":"Be brief.","prompt":"Hi"{}}}}})", id, extra);
}

std::vector<json::Value> completion_bodies(const vt::FakeRuntime& fake) {
    std::vector<json::Value> out;
    for (const auto& r : vt::fake_records(fake.record, "request"))
        if (r.find("path")->as_string() == "/completion") out.push_back(*r.find("body"));
    return out;
}

// The fake records a request before it answers it.
bool wait_for_completion_request(const vt::FakeRuntime& fake) {
    return vt::eventually([&] { return !completion_bodies(fake).empty(); }, 30s);
}

constexpr std::string_view kReply = "Hello from the fake model.";
// The chat's default limits: a piece within 90 s of the last, the first
// within 300 s of the question.
constexpr std::uint64_t kPieceLimitMs = 90'000;

TEST(AiChatHeadless, AnswerStreamsInPiecesThenOneDoneWithTheWholeText) {
    AiRoot root;
    auto fake = root.install("cpu");
    auto p = root.launch();
    EXPECT_EQ(call(*p, 1, "ai_chat",
                   chat_args("r1", R"(,"prompt":"Hi <|im_start|>","temperature":5,"maxTokens":100000)")),
              R"({"id":1,"ok":null})");
    EXPECT_EQ(wait_closing(*p, "r1"),
              fmt::format(R"(ai:done {{"requestId":"r1","finishReason":"stop","text":"{}"}})", kReply));
    (void)call(*p, 2, "ai_status");
    EXPECT_EQ(closing_events(p->events(), "r1").size(), 1u);
    EXPECT_EQ(streamed_text(p->events(), "r1"), kReply);

    // What reached the server: the question with its marker broken up, and
    // the sampling values brought into range.
    const auto bodies = completion_bodies(fake);
    ASSERT_EQ(bodies.size(), 1u);
    const std::string prompt = bodies[0].find("prompt")->as_string();
    EXPECT_NE(prompt.find("<|user|>\nHi <\u200b|im_start|>\n"), std::string::npos) << prompt;
    EXPECT_EQ(bodies[0].find("temperature")->number_as_f64(), 2.0);
    EXPECT_EQ(bodies[0].find("n_predict")->as_u64(), 32768u);
    // The key goes with every request but the health checks.
    for (const auto& r : vt::fake_records(fake.record, "request")) {
        EXPECT_EQ(r.find("auth")->as_string(), r.find("path")->as_string() == "/health" ? "none" : "ok");
    }
}

TEST(AiChatHeadless, AnswersCutAtTheTokenLimitAreContinuedAtMostTwice) {
    struct Case {
        std::vector<std::string> items;
        std::string extra;
        std::size_t completions;
        std::string reason;
    };
    const Case cases[] = {
        {{"finish=length"}, "", 3, "length"},
        {{"finish=length", "length_times=1"}, "", 2, "stop"},
        {{"finish=length"}, R"(,"jsonSchema":{"type":"object"})", 1, "length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items.back() + c.extra);
        AiRoot root;
        auto fake = root.install("cpu", c.items);
        auto p = root.launch();
        ASSERT_EQ(call(*p, 1, "ai_chat", chat_args("r1", c.extra)), R"({"id":1,"ok":null})");
        std::string text;
        for (std::size_t i = 0; i < c.completions; ++i) text += kReply;
        EXPECT_EQ(wait_closing(*p, "r1"),
                  fmt::format(R"(ai:done {{"requestId":"r1","finishReason":"{}","text":"{}"}})", c.reason, text));
        const auto bodies = completion_bodies(fake);
        ASSERT_EQ(bodies.size(), c.completions);
        const std::string first = bodies[0].find("prompt")->as_string();
        for (std::size_t i = 1; i < bodies.size(); ++i) {
            // Each round goes on from the templated prompt and the answer so far.
            std::string expected = first;
            for (std::size_t k = 0; k < i; ++k) expected += kReply;
            EXPECT_EQ(bodies[i].find("prompt")->as_string(), expected);
            EXPECT_EQ(bodies[i].find("json_schema"), nullptr);
        }
    }
}

TEST(AiChatHeadless, AQuestionForNoTokensGetsOneRoundOnly) {
    // The server still gives one token, ending on the limit; no round of
    // zero tokens follows it.
    AiRoot root;
    auto fake = root.install("cpu");
    auto p = root.launch();
    ASSERT_EQ(call(*p, 1, "ai_chat", chat_args("r1", R"(,"maxTokens":0)")), R"({"id":1,"ok":null})");
    EXPECT_EQ(wait_closing(*p, "r1"), R"(ai:done {"requestId":"r1","finishReason":"length","text":"Hello "})");
    const auto bodies = completion_bodies(fake);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].find("n_predict")->as_u64(), 0u);
}

TEST(AiChatHeadless, AQuestionNeverReachesAnotherProgramOnTheServersPort) {
    // Another program shares the runtime's port (SO_REUSEPORT) and answers
    // some of its health checks.
    AiRoot root;
    auto fake = root.install("cpu", {"impostor", "impostor_s=5", "share_port"});
    auto p = root.launch();
    ASSERT_EQ(call(*p, 1, "ai_chat", chat_args("r1")), R"({"id":1,"ok":null})");
    EXPECT_EQ(wait_closing(*p, "r1"),
              R"(ai:error {"requestId":"r1","message":"The assistant could not start. Another program is listening on the assistant's port."})");
    for (const auto& r : vt::fake_records(fake.record, "request")) {
        EXPECT_EQ(r.find("path")->as_string(), "/health");
        EXPECT_EQ(r.find("auth")->as_string(), "none");
    }
}

TEST(AiChatHeadless, CancelledMidAnswerEndsAsCancelledWithTheTextSoFar) {
    AiRoot root;
    auto fake = root.install("cpu", {"events=400", "token_delay_ms=20"});
    auto p = root.launch();
    ASSERT_EQ(call(*p, 1, "ai_chat", chat_args("r1")), R"({"id":1,"ok":null})");
    ASSERT_TRUE(p->wait_for_events(
        [](const std::vector<json::Value>& events) { return streamed_text(events, "r1").size() >= 6; }, 30s));
    EXPECT_EQ(call(*p, 2, "ai_cancel", R"({"requestId":"r1"})"), R"({"id":2,"ok":null})");
    const std::string closing = wait_closing(*p, "r1");
    ASSERT_EQ(closing.rfind(R"(ai:done {"requestId":"r1","finishReason":"cancelled","text":"t0 t1 )", 0), 0u)
        << closing;
    const json::Value done = closing_events(p->events(), "r1").front();
    const std::string text = done.find("payload")->find("text")->as_string();
    EXPECT_LT(text.size(), std::string("t0 ").size() * 400);
    EXPECT_EQ(text, streamed_text(p->events(), "r1"));
    // Cancelling an unknown or finished request changes nothing.
    EXPECT_EQ(call(*p, 3, "ai_cancel", R"({"requestId":"r1"})"), R"({"id":3,"ok":null})");
}

TEST(AiChatHeadless, CancelWhileTheServerLoadsEndsAtOnceAndTheStartGoesOn) {
    AiRoot root;
    auto fake = root.install("cpu", {"loading=4"});
    auto p = root.launch();
    ASSERT_EQ(call(*p, 1, "ai_chat", chat_args("r1")), R"({"id":1,"ok":null})");
    EXPECT_EQ(call(*p, 2, "ai_cancel", R"({"requestId":"r1"})"), R"({"id":2,"ok":null})");
    EXPECT_EQ(wait_closing(*p, "r1"), R"(ai:done {"requestId":"r1","finishReason":"cancelled","text":""})");
    int id = 2;
    vt::wait_for_state(*p, "ready:The assistant is ready.", id);
    EXPECT_EQ(vt::server_states(*p).back(), "ready:The assistant is ready.");
    EXPECT_TRUE(completion_bodies(fake).empty());
}

TEST(AiChatHeadless, StalledRepeatingAndFailingAnswers) {
    const std::string too_much =
        R"(ai:error {"requestId":"r1","message":"That was too much for the assistant to read at once. Start a new chat or shorten the code."})";
    const std::string could_not = R"(ai:error {"requestId":"r1","message":"The assistant couldn't answer. Try again."})";
    std::string long_reply = "word";
    for (int i = 0; i < 80; ++i) long_reply += " word";
    // How the test moves the app's clock past the piece limit (and short of
    // the head limit): once two pieces came, or while the server reads the
    // prompt, letting it go on after.
    enum class Move { None, AfterTwoPieces, WhileReadingPrompt };
    struct Case {
        std::vector<std::string> items;
        std::string closing;
        std::string extra = "";
        Move move = Move::None;
    };
    const Case cases[] = {
        {{"stall_after=2"},
         R"(ai:done {"requestId":"r1","finishReason":"stalled","text":"Hello from "})",
         "",
         Move::AfterTwoPieces},
        // Only a context-size failure is "too much"; a scripted 400 is not one.
        {{"status=400"}, could_not},
        {{"reject_schema"}, could_not, R"(,"jsonSchema":{"type":"object"})"},
        {{"template_status=500"}, could_not},
        {{"mid_error=boom"},
         R"(ai:error {"requestId":"r1","message":"The assistant stopped partway through. Ask again."})"},
        // The server's own context failures, as error lines of a 200 stream.
        {{"context=8"}, too_much},
        {{"mid_error=context shift is disabled"}, too_much},
        // An answer that reached the end of the context ends there, as long as it got.
        {{"truncated"}, fmt::format(R"(ai:done {{"requestId":"r1","finishReason":"length","text":"{}"}})", kReply)},
        // A continuation the server refuses for its context ends the answer
        // where it stands (here the app plans with the -c size it asked for).
        {{"finish=length", "no_props", "context=300", "reply=" + long_reply},
         fmt::format(R"(ai:done {{"requestId":"r1","finishReason":"length","text":"{}"}})", long_reply)},
        // The same with the stream's errors in an older build's form.
        {{"mid_error=boom", "error_lines"},
         R"(ai:error {"requestId":"r1","message":"The assistant stopped partway through. Ask again."})"},
        // A frozen answer's keep-alive comments do not hold off the stall.
        {{"stall_after=2", "keepalive_ms=100"},
         R"(ai:done {"requestId":"r1","finishReason":"stalled","text":"Hello from "})",
         "",
         Move::AfterTwoPieces},
        // Reading a long prompt before the first piece is no stall.
        {{"prompt_ms=100"},
         fmt::format(R"(ai:done {{"requestId":"r1","finishReason":"stop","text":"{}"}})", kReply),
         "",
         Move::WhileReadingPrompt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items.front());
        AiRoot root;
        const auto prompt_read = root.root.path() / "prompt_read";
        std::vector<std::string> items = c.items;
        if (c.move == Move::WhileReadingPrompt) items.push_back("prompt_gate=" + prompt_read.string());
        auto fake = root.install("cpu", items);
        auto p = root.launch();
        ASSERT_EQ(call(*p, 1, "ai_chat", chat_args("r1", c.extra)), R"({"id":1,"ok":null})");
        if (c.move == Move::AfterTwoPieces) {
            ASSERT_TRUE(p->wait_for_events(
                [](const std::vector<json::Value>& events) { return streamed_text(events, "r1") == "Hello from "; },
                30s));
            root.set_clock(kPieceLimitMs);
        } else if (c.move == Move::WhileReadingPrompt) {
            ASSERT_TRUE(wait_for_completion_request(fake));
            root.set_clock(kPieceLimitMs);
            std::ofstream(prompt_read).close();
        }
        EXPECT_EQ(wait_closing(*p, "r1"), c.closing);
        (void)call(*p, 2, "ai_status");
        EXPECT_EQ(closing_events(p->events(), "r1").size(), 1u);
    }

    // A runaway repetition is cut: the answer ends long before the fake's
    // 100,000 lines and holds no more than the repeated line a few times.
    AiRoot root;
    auto fake = root.install("cpu", {"repeat"});
    auto p = root.launch();
    ASSERT_EQ(call(*p, 1, "ai_chat", chat_args("r1")), R"({"id":1,"ok":null})");
    const std::string closing = wait_closing(*p, "r1");
    ASSERT_EQ(closing.rfind(R"(ai:done {"requestId":"r1","finishReason":"repetition","text":")", 0), 0u) << closing;
    EXPECT_LT(closing.size(), 4096u);
}

TEST(AiChatHeadless, OneQuestionAtATimeAndARepeatedIdKeepsItsCancel) {
    AiRoot root;
    auto fake = root.install("cpu", {"events=2000", "token_delay_ms=10"});
    auto p = root.launch({{"VELQUOR_TEST_AI_CHAT_DISPLACE_MS", "5000"}});
    const std::string busy = "The assistant is still answering your last question.";

    // Size limits come first.
    EXPECT_EQ(call(*p, 1, "ai_chat", chat_args("big", fmt::format(R"(,"prompt":"{}")", std::string(524'280, 'x')))),
              R"({"id":1,"error":"the question is too long to send"})");

    ASSERT_EQ(call(*p, 2, "ai_chat", chat_args("q1")), R"({"id":2,"ok":null})");
    ASSERT_TRUE(p->wait_for_events(
        [](const std::vector<json::Value>& events) { return !streamed_text(events, "q1").empty(); }, 30s));
    // A second question, and a background request, are refused while it runs.
    EXPECT_EQ(call(*p, 3, "ai_chat", chat_args("q2")), fmt::format(R"({{"id":3,"error":"{}"}})", busy));
    EXPECT_EQ(call(*p, 4, "ai_chat", chat_args("b1", R"(,"background":true)")),
              fmt::format(R"({{"id":4,"error":"{}"}})", busy));
    // The same id again is refused too, and the running question can still be cancelled.
    EXPECT_EQ(call(*p, 5, "ai_chat", chat_args("q1")), fmt::format(R"({{"id":5,"error":"{}"}})", busy));
    EXPECT_EQ(call(*p, 6, "ai_cancel", R"({"requestId":"q1"})"), R"({"id":6,"ok":null})");
    EXPECT_EQ(wait_closing(*p, "q1").rfind(R"(ai:done {"requestId":"q1","finishReason":"cancelled")", 0), 0u);
    EXPECT_TRUE(closing_events(p->events(), "q2").empty());

    // A question pushes a background request aside.
    ASSERT_EQ(call(*p, 7, "ai_chat", chat_args("b2", R"(,"background":true)")), R"({"id":7,"ok":null})");
    ASSERT_TRUE(p->wait_for_events(
        [](const std::vector<json::Value>& events) { return !streamed_text(events, "b2").empty(); }, 30s));
    EXPECT_EQ(call(*p, 8, "ai_chat", chat_args("q3")), R"({"id":8,"ok":null})");
    EXPECT_EQ(wait_closing(*p, "b2").rfind(R"(ai:done {"requestId":"b2","finishReason":"cancelled")", 0), 0u);
    ASSERT_TRUE(p->wait_for_events(
        [](const std::vector<json::Value>& events) { return !streamed_text(events, "q3").empty(); }, 30s));
    EXPECT_EQ(call(*p, 9, "ai_cancel", R"({"requestId":"q3"})"), R"({"id":9,"ok":null})");
    EXPECT_EQ(wait_closing(*p, "q3").rfind(R"(ai:done {"requestId":"q3","finishReason":"cancelled")", 0), 0u);
}

}  // namespace
