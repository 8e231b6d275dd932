// Status, headers and streamed bodies against the loopback origin.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures/http_origin.hpp"
#include "net/http_client.hpp"
#include "transfer_capture.hpp"

namespace velquor::net {
namespace {

using testing::HttpOrigin;
using testing::Route;
using test::TransferCapture;

// The 7-step alone repeats every 26 bytes and could hide a piece lost or doubled at such a
// distance. Adding i / 251 shifts the letters after each 251 bytes: index 250 gives 'i', and index
// 251 gives 'q' where the plain step would give 'p'.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Each test runs once over plain HTTP and once over TLS, with a fresh origin and client. The
// origin is declared first, so it is there before the client and outlives it.
class HttpClientBody : public ::testing::TestWithParam<HttpOrigin::Scheme> {
protected:
    HttpOrigin origin{GetParam()};
    HttpClient client{test::test_settings()};
};

// The last argument turns the scheme into a readable test name suffix, which may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, HttpClientBody,
                         ::testing::Values(HttpOrigin::Scheme::Http, HttpOrigin::Scheme::Https),
                         [](const auto& info) { return info.param == HttpOrigin::Scheme::Http ? "Http" : "Https"; });

TEST_P(HttpClientBody, HeadArrivesBeforeTheStreamedBody) {
    // The 17 extra bytes keep the size, 3145745, off any round buffer boundary, so a short last
    // piece must arrive too.
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    origin.route("/file", Route::ok(body).header("X-Extra", "yes"));
    TransferCapture cap;
    TransferSummary summary = client.send({.url = origin.url("/file")}, cap.handlers());

    // Stops the test here if events are missing, since the next lines index the list.
    ASSERT_GE(cap.events.size(), 2u);
    EXPECT_EQ(cap.events[0], "head 200");
    EXPECT_EQ(cap.events[1], "data");
    EXPECT_EQ(cap.body, body);
    EXPECT_EQ(summary.body_bytes, body.size());
    EXPECT_FALSE(summary.stopped);
    EXPECT_EQ(cap.head->content_length(), body.size());
    EXPECT_EQ(cap.head->headers.get("x-extra"), "yes");
    EXPECT_EQ(cap.head->status_text(), "200 OK");
}

TEST_P(HttpClientBody, BodyWithoutContentLength) {
    const std::string body = pattern(200000);
    origin.route("/chunked", Route::ok(body).without_length());
    TransferCapture cap;
    client.send({.url = origin.url("/chunked")}, cap.handlers());
    EXPECT_EQ(cap.head->status, 200);
    // An absent length reads as an empty optional, not as zero, so callers can tell an unknown
    // size from an empty body.
    EXPECT_FALSE(cap.head->content_length());
    EXPECT_EQ(cap.body, body);
}

TEST_P(HttpClientBody, ResumesFromAnOffset) {
    const std::string body = pattern(100000);
    origin.route("/file", Route::ok(body).ranges());
    TransferCapture cap;
    // The offset goes out as an open-ended range, "bytes=40000-". The answer's last position is
    // inclusive, so 40000-99999 is 60000 bytes, and the captured body holds only those.
    client.send({.url = origin.url("/file"), .range_from = 40000}, cap.handlers());

    EXPECT_EQ(cap.head->status, 206);
    EXPECT_EQ(cap.head->headers.get("Content-Range"), "bytes 40000-99999/100000");
    EXPECT_EQ(cap.body, body.substr(40000));
    ASSERT_EQ(origin.request_count(), 1u);
    EXPECT_EQ(origin.requests()[0].header("Range"), "bytes=40000-");
}

// The client does not judge whether the answer fits the range it asked for. A caller that resumes
// a file must look at the status and Content-Range itself before it appends anything.
TEST_P(HttpClientBody, RangeAnswersReachTheCallerAsTheyCame) {
    const std::string body = pattern(1000);
    origin.route("/wrong", Route::ok(body).content_range("bytes 0-999/1000"));
    origin.route("/past-end", Route::ok(body).ranges());
    origin.route("/ignores", Route::ok(body));

    TransferCapture wrong;
    client.send({.url = origin.url("/wrong"), .range_from = 100}, wrong.handlers());
    EXPECT_EQ(wrong.head->status, 206);
    EXPECT_EQ(wrong.head->headers.get("Content-Range"), "bytes 0-999/1000");

    TransferCapture past;
    // The last byte of a 1000-byte body is at 999, so 1000 is the first offset that cannot be
    // served.
    client.send({.url = origin.url("/past-end"), .range_from = 1000}, past.handlers());
    EXPECT_EQ(past.head->status, 416);
    EXPECT_EQ(past.head->status_text(), "416 Range Not Satisfiable");

    TransferCapture ignored;
    client.send({.url = origin.url("/ignores"), .range_from = 100}, ignored.handlers());
    EXPECT_EQ(ignored.head->status, 200);
    // A 200 carries the body from byte 0, including the 100 bytes the caller wanted to skip;
    // appending it would duplicate them.
    EXPECT_EQ(ignored.body, body);
}

// Any status the origin sends comes back as a normal response with its body. Callers have to check
// the status, because no exception tells them of a 410 or 404.
TEST_P(HttpClientBody, ErrorStatusesAreAnswersNotFailures) {
    origin.route("/gone", Route::status(410, "gone for good"));
    BufferedResponse r = client.fetch({.url = origin.url("/gone")});
    EXPECT_EQ(r.head.status, 410);
    EXPECT_EQ(r.body, "gone for good");
    EXPECT_EQ(client.fetch({.url = origin.url("/no-route")}).head.status_text(), "404 Not Found");
}

TEST_P(HttpClientBody, FetchRefusesABodyPastItsCap) {
    constexpr std::uint64_t cap = 64 * 1024;
    // A body of exactly the cap is accepted. It is sent without a length, so the total is known
    // only by counting what arrives.
    const std::string at_cap = pattern(cap);
    origin.route("/at-cap", Route::ok(at_cap).without_length());
    EXPECT_EQ(client.fetch({.url = origin.url("/at-cap")}, cap).body, at_cap);

    // The cap has to hold whether the size is announced in the head or found only while reading.
    // The endless body would never return if the client collected first and measured afterwards,
    // and an error status gets no exemption.
    struct Case {
        const char* name;
        Route route;
    } cases[] = {
        {"announced", Route::ok(pattern(cap + 1))},
        // Refused at the head: the cut body that follows is never read.
        {"announced, then cut short", Route::ok(pattern(cap + 1)).cut_after(10)},
        {"chunked", Route::ok(pattern(3 * cap)).without_length()},
        {"endless", Route::ok(pattern(1000)).endless()},
        {"an error status", Route::status(500, pattern(2 * cap))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round serves its case under the same path, so the newest route has to take the
        // place of the one before.
        origin.route("/big", c.route);
        try {
            client.fetch({.url = origin.url("/big")}, cap);
            ADD_FAILURE() << "fetched whole";
        } catch (const BodyTooLarge& e) {
            EXPECT_EQ(e.cap(), cap);
            // The message gives the cap in bytes: 64 * 1024 = 65536.
            EXPECT_EQ(e.context(), "the answer is larger than 65536 bytes");
        }
    }
}

TEST_P(HttpClientBody, PostSendsHeadersAndBodyAsGiven) {
    origin.route("/keys", Route::ok("{}").header("Content-Type", "application/json"));
    Request req{.method = Method::Post, .url = origin.url("/keys")};
    // A bearer value with no token after it must still go out as a header. The check below
    // compares only the start, since white space at the end of a header value may be dropped on
    // the way.
    req.headers.add("Authorization", "Bearer ");
    req.headers.add("Content-Type", "application/json");
    req.body = R"({"versions":{"7":2}})";
    BufferedResponse r = client.fetch(req);

    EXPECT_EQ(r.head.status, 200);
    auto seen = origin.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, req.body);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_TRUE(seen.header("Authorization").value_or("").starts_with("Bearer"));
    // An Expect header would have the client wait for the server's go-ahead before it sends the
    // body.
    EXPECT_FALSE(seen.header("Expect"));
}

TEST_P(HttpClientBody, PostWithoutContentTypeIsNotLabelledAForm) {
    origin.route("/raw", Route::ok(""));
    client.fetch({.method = Method::Post, .url = origin.url("/raw"), .body = "raw bytes"});
    // A form type that the caller never set could make a server parse raw bytes as form fields.
    EXPECT_FALSE(origin.requests().at(0).header("Content-Type"));
}

TEST_P(HttpClientBody, UserAgentOnlyWhenConfigured) {
    origin.route("/ua", Route::ok(""));
    client.fetch({.url = origin.url("/ua")});
    auto settings = test::test_settings();
    settings.user_agent = "Velquor-AI/1.0";
    // Settings are handed over at construction, so a second client is needed to send a different
    // agent.
    HttpClient named(settings);
    named.fetch({.url = origin.url("/ua")});

    auto seen = origin.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].header("User-Agent"));
    EXPECT_EQ(seen[1].header("User-Agent"), "Velquor-AI/1.0");
}

// A handler's Stop is a normal end: send returns a summary with stopped set and throws nothing.
// Callers must read that flag, or they may take a partial body for a whole one.
TEST_P(HttpClientBody, StopFromAHandlerEndsTheTransferQuietly) {
    origin.route("/big", Route::ok(pattern(5 * 1024 * 1024)));
    ResponseHandlers at_head;
    // Stopping at the head means the data handler is not called at all, though the summary still
    // carries the status.
    at_head.on_head = [](const ResponseHead&) { return Flow::Stop; };
    bool body_seen = false;
    at_head.on_data = [&](std::string_view) {
        body_seen = true;
        return Flow::Continue;
    };
    TransferSummary s = client.send({.url = origin.url("/big")}, at_head);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.head.status, 200);
    EXPECT_FALSE(body_seen);

    // No head handler is set here; handlers may be left empty.
    ResponseHandlers after_piece;
    after_piece.on_data = [](std::string_view) { return Flow::Stop; };
    s = client.send({.url = origin.url("/big")}, after_piece);
    EXPECT_TRUE(s.stopped);
    EXPECT_LT(s.body_bytes, 5u * 1024 * 1024);
}

// The caller's own exception type has to survive, not be wrapped in an HttpError, so that a failed
// disk write is not mistaken for a network failure.
TEST_P(HttpClientBody, WhatAHandlerThrowsComesOutUnchanged) {
    origin.route("/file", Route::ok(pattern(1000)));
    struct Mine : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    ResponseHandlers h;
    h.on_data = [](std::string_view) -> Flow { throw Mine("disk full"); };
    EXPECT_THROW(client.send({.url = origin.url("/file")}, h), Mine);
}

// Data already handed to the handler is not taken back when the connection breaks. The caller can
// hold up to 1000 good bytes when the error arrives, and head_received tells it that the status
// was seen.
TEST_P(HttpClientBody, CutBodyIsATransportFailureAfterTheHead) {
    origin.route("/cut", Route::ok(pattern(100000)).cut_after(1000));
    TransferCapture cap;
    HttpError e = test::expect_http_error([&] { client.send({.url = origin.url("/cut")}, cap.handlers()); });
    EXPECT_EQ(e.kind(), HttpErrorKind::Transport);
    EXPECT_TRUE(e.head_received());
    EXPECT_EQ(cap.head->status, 200);
    EXPECT_LE(cap.body.size(), 1000u);
}

TEST_P(HttpClientBody, OneClientServesSeveralThreadsAtOnce) {
    const std::string body = pattern(300000);
    origin.route("/file", Route::ok(body));
    std::vector<std::thread> threads;
    // Four threads with five fetches each give 20 matches. The counter is atomic because the
    // threads share it; the body is only read.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                if (client.fetch({.url = origin.url("/file")}).body == body) ++good;
            }
        });
    }
    // The threads use locals by reference, so they must end before the test returns.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 20);
}

}  // namespace
}  // namespace velquor::net
