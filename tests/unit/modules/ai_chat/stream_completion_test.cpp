// The streamed completion against a loopback origin standing in for the
// model server's /completion and /apply-template.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/run_within.hpp"
#include "fixtures/test_app.hpp"
#include "modules/ai_chat/chat_template.hpp"
#include "modules/ai_chat/chat_texts.hpp"
#include "modules/ai_chat/stream_completion.hpp"
#include "net/http_error.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/log/capture.hpp"
#include "util/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::ai_chat;
using velquor::testing::HttpOrigin;
using velquor::testing::RecordingSink;
using velquor::testing::Route;

// Cancels a token when the first chunk is sent.
class CancellingSink : public RecordingSink {
public:
    explicit CancellingSink(runtime::CancelToken t) : token_(std::move(t)) {}
    void emit(std::string_view event, std::string_view payload) override {
        RecordingSink::emit(event, payload);
        token_.cancel();
    }

private:
    runtime::CancelToken token_;
};

struct Rig {
    runtime::Runtime rt;
    HttpOrigin origin;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::atomic<int> stops{0};
    // What the link of the next run is built from.
    std::uint16_t port = origin.port();
    const std::string api_key = "0123456789abcdef0123456789abcdef";
    std::shared_ptr<shell::EventSink> events = sink;
    // Roomy for a loaded machine; the tests of a limit shrink theirs.
    ChatTimings timings{.template_limit = 10s, .head_limit = 10s, .piece_limit = 10s};
    std::shared_ptr<const Clock> link_clock = std::make_shared<SystemClock>();

    ServerLink link() {
        return ServerLink(rt, port, ::getpid(), api_key, events,
                          [this]() -> runtime::Task<void> {
                              ++stops;
                              co_return;
                          },
                          timings, link_clock);
    }
    ~Rig() {
        join_mover();
        rt.shutdown();
    }

    // The limits on a clock the test moves: once `ready` holds (polled; a
    // hang guard of a minute), the clock moves on by `ms`.
    ManualClock clock{0, 1'000'000};
    std::thread mover;
    void move_clock_when(std::function<bool()> ready, std::uint64_t ms) {
        link_clock = std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &clock);
        if (mover.joinable()) mover.join();
        mover = std::thread([this, ready = std::move(ready), ms] {
            (void)velquor::testing::eventually(ready, std::chrono::seconds(60), std::chrono::milliseconds(1));
            clock.advance_ms(ms);
        });
    }
    void join_mover() {
        if (mover.joinable()) mover.join();
    }

    CompletionResult run(runtime::CancelToken cancel = {}, const json::Value* schema = nullptr) {
        CompletionParams p{.prompt = "P", .json_schema = schema, .temperature = 0.3f, .n_predict = 7};
        const ServerLink to_server = link();
        return velquor::testing::run_within(rt, stream_completion(to_server, cancel, "r1", std::move(p)));
    }
    std::string error_of(runtime::CancelToken cancel = {}) {
        try {
            run(cancel);
        } catch (const net::HttpError& e) {
            return std::string("http: ") + e.what();
        } catch (const Error& e) {
            return e.context();
        }
        return "no failure";
    }
};

std::string events_body(int n) {
    std::string body;
    for (int i = 0; i < n; ++i) body += "data: {\"content\":\"w" + std::to_string(i) + " \"}\n\n";
    body += "data: {\"content\":\"end\",\"stop\":true,\"stop_type\":\"eos\",\"tokens_evaluated\":3}\n\n";
    return body;
}

TEST(StreamCompletion, StreamsChunksAndReturnsTheWholeAnswer) {
    Rig r;
    r.origin.route("/completion", Route::ok(events_body(3)).without_length().trickle(7, 1ms));
    const CompletionResult out = r.run();
    EXPECT_EQ(out.text, "w0 w1 w2 end");
    EXPECT_EQ(out.stop_type, "eos");
    EXPECT_EQ(out.tokens_evaluated, 3u);
    EXPECT_EQ(r.sink->events().size(), 4u);
    const auto requests = r.origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer 0123456789abcdef0123456789abcdef");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(requests[0].body.starts_with(R"({"prompt":"P","n_predict":7,"temperature":0.30000001192092896,)"));
}

TEST(StreamCompletion, ErrorStatusesGiveTheirSentences) {
    log::LogCapture logs;
    Rig r;
    // Only a 400 that says the text does not fit the context is "too much";
    // a schema the server cannot convert is a 400 too.
    struct Case {
        int status;
        std::string body;
        std::string_view text;
    } cases[] = {
        {400,
         R"({"error":{"code":400,"message":"the request exceeds the available context size, try increasing it","type":"invalid_request_error"}})",
         kTooMuchText},
        {400, R"({"error":{"code":400,"message":"Context size has been exceeded.","type":"exceed_context_size_error"}})",
         kTooMuchText},
        {400,
         R"({"error":{"code":400,"message":"\"json_schema\": JSON schema conversion failed: Unrecognized schema: {}","type":"invalid_request_error"}})",
         kCouldNotAnswer},
        {400, "<html>too big</html>", kCouldNotAnswer},
        {500, R"({"error":{"type":"server_error","code":500}})", kCouldNotAnswer},
        {401, R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})", kCouldNotAnswer},
    };
    for (const auto& c : cases) {
        r.origin.route("/completion", Route::status(c.status, c.body));
        EXPECT_EQ(r.error_of(), c.text) << c.body;
    }
    EXPECT_TRUE(logs.contains("[ai] completion failed (HTTP 400 Bad Request): not llama-server's error JSON (20 bytes)"));
    EXPECT_TRUE(logs.contains("[ai] completion error text: <html>too big</html>"));
    EXPECT_TRUE(logs.contains("(HTTP 500 Internal Server Error): server_error (500)"));
    EXPECT_TRUE(logs.contains("(HTTP 400 Bad Request): invalid_request_error (400)"));
}

TEST(StreamCompletion, ErrorLinesInsideAStreamAreFailures) {
    // The server reports a failure after its 200 head on a line of its own.
    log::LogCapture logs;
    Rig r;
    const std::string piece = "data: {\"content\":\"Hi \",\"stop\":false,\"tokens_evaluated\":29}\n\n";
    struct Case {
        std::string body;
        std::string_view text;
    } cases[] = {
        {R"(error: {"code":400,"message":"the request exceeds the available context size, try increasing it","type":"invalid_request_error"})"
         "\n\n",
         kTooMuchText},
        {piece + R"(error: {"code":500,"message":"context shift is disabled","type":"server_error"})" "\n\n",
         kTooMuchText},
        {piece + R"(error: {"code":500,"message":"boom","type":"server_error"})" "\n\n" + piece, kStoppedPartway},
        {piece + "error: not json\n\n", kStoppedPartway},
    };
    for (const auto& c : cases) {
        r.origin.route("/completion", Route::ok(c.body).without_length());
        EXPECT_EQ(r.error_of(), c.text) << c.body;
    }
    EXPECT_TRUE(logs.contains("[ai] generation failed mid-stream: server_error (500)"));
    EXPECT_TRUE(logs.contains("[ai] mid-stream error text: context shift is disabled"));
}

TEST(StreamCompletion, TheFirstPieceMayTakeAsLongAsTheHead) {
    // The head comes at once; the first piece only once the prompt is read:
    // longer than the piece limit, within the head limit.
    Rig r;
    r.timings.head_limit = 3s;
    r.timings.piece_limit = 300ms;
    const std::string body = events_body(2);
    r.origin.route("/completion", Route::ok(body).without_length().stall_after(0, 1s));
    r.move_clock_when([&] { return r.origin.request_count() >= 1; }, 1'000);
    const CompletionResult out = r.run();
    r.join_mover();
    EXPECT_EQ(out.stop_type, "eos");
    EXPECT_EQ(out.text, "w0 w1 end");

    // No first piece within the head limit: the server is taken as unresponsive.
    r.timings.head_limit = 500ms;
    r.timings.piece_limit = 5s;
    r.origin.route("/completion", Route::ok(body).without_length().stall_after(0, 20s));
    r.move_clock_when([&] { return r.origin.request_count() >= 2; }, 500);
    EXPECT_EQ(r.error_of(), kStoppedResponding);
    r.join_mover();
    EXPECT_EQ(r.stops.load(), 1);
}

TEST(StreamCompletion, AnErrorBodyThatNeverEndsIsBoundedByTheHeadLimit) {
    Rig r;
    // Long enough for the head to arrive on a loaded machine: only the body
    // that never ends may run into it.
    r.timings.head_limit = 2s;
    r.origin.route("/completion", Route::status(503, std::string(1000, 'x')).without_length().stall_after(10, 20s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(r.error_of(), kCouldNotAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(StreamCompletion, SilenceAfterAPieceIsStalled) {
    log::LogCapture logs;
    Rig r;
    r.timings.piece_limit = 1s;
    std::string body = "data: {\"content\":\"part\"}\n" "data: {\"stop\":true,\"stop_type\":\"limit\"}\n";
    r.origin.route("/completion", Route::ok(body + "data: {\"content\":\"late\"}\n").without_length()
                                      .stall_after(body.size(), 20s));
    // The piece was handed on: the silence after it starts there.
    r.move_clock_when([&] { return !r.sink->events().empty(); }, 1'000);
    const CompletionResult out = r.run();
    r.join_mover();
    EXPECT_EQ(out.stop_type, "stalled");
    EXPECT_EQ(out.text, "part");
    EXPECT_TRUE(logs.contains("[ai] no output for 1s; treating as stalled"));
}

TEST(StreamCompletion, NoHeadInTimeStopsTheServer) {
    Rig r;
    r.timings.head_limit = 400ms;
    r.origin.route("/completion", Route::ok(events_body(1)).stall_before_head(20s));
    r.move_clock_when([&] { return r.origin.request_count() >= 1; }, 400);
    EXPECT_EQ(r.error_of(), kStoppedResponding);
    r.join_mover();
    EXPECT_EQ(r.stops.load(), 1);
}

TEST(StreamCompletion, CancelBeforeTheHeadAndWhileStreaming) {
    Rig r;
    r.origin.route("/completion", Route::ok(events_body(1)).stall_before_head(20s));
    runtime::CancelToken early;
    early.cancel();
    CompletionResult out = r.run(early);
    EXPECT_EQ(out.stop_type, "cancelled");
    EXPECT_EQ(out.text, "");
    EXPECT_TRUE(r.sink->events().empty());

    runtime::CancelToken mid;
    r.events = std::make_shared<CancellingSink>(mid);
    r.timings.piece_limit = 20s;
    const std::string first = "data: {\"content\":\"one\"}\n";
    r.origin.route("/completion", Route::ok(first + "data: {\"content\":\"two\"}\n").without_length()
                                      .stall_after(first.size(), 20s));
    const auto started = std::chrono::steady_clock::now();
    out = r.run(mid);
    EXPECT_EQ(out.stop_type, "cancelled");
    EXPECT_EQ(out.text, "one");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(r.stops.load(), 0);
}

TEST(StreamCompletion, RefusedConnectionIsTheClientsError) {
    Rig r;
    r.port = 1;  // nothing listens there
    const std::string e = r.error_of();
    EXPECT_TRUE(e.starts_with("http: ")) << e;
    try {
        r.run();
    } catch (...) {
        EXPECT_EQ(describe_request_failure(std::current_exception()), kLostContact);
    }
}

TemplateOutcome apply(Rig& r, runtime::CancelToken cancel = {}) {
    const ServerLink link = r.link();
    return velquor::testing::run_within(r.rt, apply_chat_template(link, cancel, "sys", {ChatTurn{"user", "a"}}, "q"));
}

std::string failure_text(const TemplateOutcome& t) {
    if (t.kind != TemplateOutcome::Kind::Failure) return "not a failure";
    return describe_request_failure(t.failure);
}

TEST(ChatTemplate, OutcomesByReply) {
    log::LogCapture logs;
    Rig r;
    r.origin.route("/apply-template", Route::ok(R"({"prompt":"<s>templated","other":1})"));
    TemplateOutcome t = apply(r);
    ASSERT_EQ(t.kind, TemplateOutcome::Kind::Prompt);
    EXPECT_EQ(t.prompt, "<s>templated");
    const auto req = r.origin.requests().at(0);
    EXPECT_EQ(req.body,
              R"({"messages":[{"role":"system","content":"sys"},{"role":"user","content":"a"},{"role":"user","content":"q"}]})");
    EXPECT_EQ(req.header("Authorization"), "Bearer " + r.api_key);

    r.origin.route("/apply-template", Route::ok(R"({"prompt":""})"));
    t = apply(r);
    EXPECT_EQ(t.kind, TemplateOutcome::Kind::Prompt);
    EXPECT_EQ(t.prompt, "");

    struct Case {
        Route route;
        std::string_view text;
    } cases[] = {
        {Route::ok(R"({"prompt":5})"), kCouldNotAnswer},
        {Route::ok("{}"), kCouldNotAnswer},
        {Route::ok("not json"), kLostContact},
        {Route::status(400, R"({"error":{"code":400,"message":"the request exceeds the available context size","type":"invalid_request_error"}})"),
         kTooMuchText},
        {Route::status(400, "x"), kCouldNotAnswer},
        {Route::status(500, R"({"error":{"code":500,"message":"[json.exception.parse_error.101] parse error","type":"server_error"}})"),
         kCouldNotAnswer},
        {Route::status(502, "x"), kCouldNotAnswer},
    };
    for (auto& c : cases) {
        r.origin.route("/apply-template", c.route);
        EXPECT_EQ(failure_text(apply(r)), c.text);
    }
    EXPECT_TRUE(logs.contains("[ai] apply-template returned no prompt"));
    EXPECT_TRUE(logs.contains("[ai] apply-template failed (HTTP 502 Bad Gateway): not llama-server's error JSON (1 bytes)"));
}

TEST(ChatTemplate, CancelAndTimeLimit) {
    Rig r;
    r.timings.template_limit = 400ms;
    r.origin.route("/apply-template", Route::ok(R"({"prompt":"p"})").stall_before_head(20s));
    EXPECT_EQ(apply(r).kind, TemplateOutcome::Kind::TimedOut);
    runtime::CancelToken cancel;
    r.timings.template_limit = 20s;
    const std::size_t before = r.origin.request_count();
    auto later = std::thread([cancel, &r, before] {
        // Cancel once the request is with the server.
        (void)velquor::testing::eventually([&] { return r.origin.request_count() != before; }, 5s, 1ms);
        cancel.cancel();
    });
    EXPECT_EQ(apply(r, cancel).kind, TemplateOutcome::Kind::Cancelled);
    later.join();
}

}  // namespace
