// Time limits checked on the tick, and cancellation.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/http_origin.hpp"
#include "net/http_client.hpp"
#include "runtime/cancel_token.hpp"
#include "transfer_capture.hpp"

namespace velquor::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpOrigin;
using testing::Route;
using Clock = std::chrono::steady_clock;

// Generous bound: a limit that works ends far sooner; one that does not
// would hang until the fixture's long stall ends.
constexpr auto kHangBound = 8s;

// The origin holds its head back for 30 s against a limit of 300 ms. The error must say that no
// head came, which lets a caller tell this case from a body that stalls later.
TEST(HttpClientLimits, NoAnswerWithinTheLimit) {
    HttpOrigin origin(HttpOrigin::Scheme::Https);
    origin.route("/silent", Route::ok("late").stall_before_head(30s));
    HttpClient client(test::test_settings());
    test::TransferCapture cap;
    auto start = Clock::now();
    HttpError e = test::expect_http_error(
        [&] { client.send({.url = origin.url("/silent"), .limits = {.no_answer = 300ms}}, cap.handlers()); });
    auto took = Clock::now() - start;
    EXPECT_EQ(e.kind(), HttpErrorKind::NoAnswer);
    EXPECT_FALSE(e.head_received());
    EXPECT_FALSE(cap.head);
    // Not ended well before its limit (the transfer library's own timer may
    // fire a fraction of a millisecond early).
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, kHangBound);
    EXPECT_GT(cap.ticks, 0);  // ticks run while waiting
}

// The wait for data is measured separately from the wait for the head: 5000 bytes arrive, then
// silence for longer than 1 s. All 5000 reach the handler before the error.
TEST(HttpClientLimits, StalledBodyEndsWithNoData) {
    HttpOrigin origin(HttpOrigin::Scheme::Https);
    origin.route("/stall", Route::ok(std::string(100000, 'x')).stall_after(5000, 30s));
    HttpClient client(test::test_settings());
    test::TransferCapture cap;
    auto start = Clock::now();
    HttpError e = test::expect_http_error(
        [&] { client.send({.url = origin.url("/stall"), .limits = {.no_data = 1s}}, cap.handlers()); });
    EXPECT_EQ(e.kind(), HttpErrorKind::NoData);
    EXPECT_TRUE(e.head_received());
    EXPECT_EQ(cap.body.size(), 5000u);
    EXPECT_LT(Clock::now() - start, kHangBound);
}

// Pauses of 50 ms stay far below the 2 s limit, so the body arrives whole.
TEST(HttpClientLimits, SlowButSteadyTrickleIsNotAStall) {
    HttpOrigin origin;
    origin.route("/trickle", Route::ok(std::string(20, 'y')).trickle(2, 50ms));
    HttpClient client(test::test_settings());
    BufferedResponse r = client.fetch({.url = origin.url("/trickle"), .limits = {.no_data = 2s}});
    EXPECT_EQ(r.body, std::string(20, 'y'));
}

TEST(HttpClientLimits, WholeRequestLimitCoversTheBody) {
    HttpOrigin origin;
    origin.route("/stall", Route::ok(std::string(1000, 'z')).stall_after(10, 30s));
    HttpClient client(test::test_settings());
    test::TransferCapture cap;
    auto start = Clock::now();
    HttpError e = test::expect_http_error([&] {
        // The 60 s data limit is set out of reach, so only the 2 s total can end this transfer. It
        // does so although the head and 10 bytes have already come.
        client.send({.url = origin.url("/stall"), .limits = {.total = 2s, .no_data = 60s}}, cap.handlers());
    });
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
    EXPECT_TRUE(e.head_received());
    EXPECT_EQ(cap.body.size(), 10u);
    EXPECT_LT(Clock::now() - start, kHangBound);
}

// The first fetch sets no limits and runs under the client's, where no_answer is the shorter. The
// second swaps which one is short, so the error kind shows whose values were used: a client limit
// still in force would report NoAnswer or run for 60 s.
TEST(HttpClientLimits, RequestLimitsOverrideTheClients) {
    HttpOrigin origin;
    origin.route("/silent", Route::ok("late").stall_before_head(30s));
    ClientSettings s = test::test_settings();
    s.limits.no_answer = 200ms;
    s.limits.total = 60s;
    HttpClient client(s);
    HttpError e = test::expect_http_error([&] { client.fetch({.url = origin.url("/silent")}); });
    EXPECT_EQ(e.kind(), HttpErrorKind::NoAnswer);
    e = test::expect_http_error(
        [&] { client.fetch({.url = origin.url("/silent"), .limits = {.total = 200ms, .no_answer = 30s}}); });
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
}

TEST(HttpClientLimits, CancelEndsATransferWithinOneTick) {
    HttpOrigin origin(HttpOrigin::Scheme::Https);
    origin.route("/stall", Route::ok(std::string(100000, 'x')).stall_after(1000, 60s));
    ClientSettings s = test::test_settings();
    s.tick = 20s;  // a cancel must not wait for the next tick
    HttpClient client(s);
    runtime::CancelToken token;
    std::promise<void> body_started;
    ResponseHandlers h;
    // A promise can be set only once, and a second set_value would throw out of the handler; the
    // flag guards against later pieces.
    h.on_data = [&, once = false](std::string_view) mutable {
        if (!once) body_started.set_value();
        once = true;
        return Flow::Continue;
    };
    // The send blocks, so it runs on its own thread and hands its error back through the future.
    // The future is declared after the token, promise and handlers: its destructor waits for the
    // thread, which still uses them.
    auto result = std::async(std::launch::async, [&] {
        return test::expect_http_error([&] { client.send({.url = origin.url("/stall")}, h, token); });
    });
    // Waiting for the first piece makes sure the head has been received before the cancel.
    ASSERT_EQ(body_started.get_future().wait_for(kHangBound), std::future_status::ready);
    auto cancelled_at = Clock::now();
    token.cancel();
    ASSERT_EQ(result.wait_for(kHangBound), std::future_status::ready);
    // With a tick of 20 s, a cancel noticed only on the tick would already miss the 8 s wait
    // above.
    EXPECT_LT(Clock::now() - cancelled_at, s.tick);
    HttpError e = result.get();
    EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    EXPECT_TRUE(e.head_received());
}

TEST(HttpClientLimits, CancelWhileWaitingForTheHead) {
    HttpOrigin origin;
    origin.route("/silent", Route::ok("late").stall_before_head(60s));
    HttpClient client(test::test_settings());
    runtime::CancelToken token;
    auto result = std::async(std::launch::async, [&] {
        return test::expect_http_error([&] { client.fetch({.url = origin.url("/silent")}, token); });
    });
    (void)velquor::testing::eventually([&] { return origin.request_count() != 0; }, kHangBound, std::chrono::milliseconds(5));
    // The wait above lets the request reach the origin first, so the cancel meets a transfer under
    // way and not one yet to start.
    token.cancel();
    ASSERT_EQ(result.wait_for(kHangBound), std::future_status::ready);
    HttpError e = result.get();
    EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    EXPECT_FALSE(e.head_received());
}

TEST(HttpClientLimits, AnAlreadyCancelledTokenSendsNothing) {
    HttpOrigin origin;
    origin.route("/file", Route::ok("x"));
    HttpClient client(test::test_settings());
    runtime::CancelToken token;
    token.cancel();
    HttpError e = test::expect_http_error([&] { client.fetch({.url = origin.url("/file")}, token); });
    EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    // The token is looked at before any request goes out, so the origin counts none.
    EXPECT_EQ(origin.request_count(), 0u);
}

}  // namespace
}  // namespace velquor::net
