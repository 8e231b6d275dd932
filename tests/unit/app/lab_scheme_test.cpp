/*
 * Checks how requests for the lab scheme are answered: the handler passes each request to a
 * serving function away from the calling thread and delivers the response through a callback. The
 * helper turns that callback into a future, so a test can wait for the answer. Most cases use a
 * fake labs state whose answer echoes the method and path it was given, which shows exactly what
 * was passed on; the last test serves with a blocking function to prove that requests overlap.
 */
#include "app/lab_scheme.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "fixtures/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;

struct FakeLabs {
    std::atomic<int> served{0};
};

// The body repeats the path, so a test reads back what the labs were asked for; "/missing" gives a
// 404 to show that a status other than 200 also passes through.
ipc::SchemeResponse fake_serve(FakeLabs& labs, const std::string& method, const std::string& path) {
    ++labs.served;
    ipc::SchemeResponse r;
    r.status = path == "/missing" ? 404 : 200;
    r.headers = {{"Content-Type", "text/plain"}, {"X-Method", method}};
    r.body.assign(path.begin(), path.end());
    return r;
}

app::LabRequestServer fake_server() {
    return [](const shell::AppHandle& app, const ipc::SchemeRequest& req) {
        return app::serve_with_labs<FakeLabs>(app, req, fake_serve);
    };
}

std::future<ipc::SchemeResponse> request(const shell::AppHandle& app, std::string uri,
                                           app::LabRequestServer serve = app::serve_lab_scheme) {
    // Shared because the callback may run after this function has returned, and because a promise
    // can only be moved, which would make the lambda that holds it impossible to copy.
    auto promise = std::make_shared<std::promise<ipc::SchemeResponse>>();
    auto future = promise->get_future();
    app::lab_scheme_handler(app, ipc::SchemeRequest{"GET", std::move(uri), {{"Range", "bytes=0-"}}, {}},
                            [promise](ipc::SchemeResponse r) { promise->set_value(std::move(r)); },
                            std::move(serve));
    return future;
}

TEST(LabScheme, WithoutTheLabsStateEveryRequestIs503WithAnEmptyBody) {
    velquor::testing::TestApp t;
    // The real server and the fake one must give the same 503, as neither finds its labs state
    // managed in this app.
    for (auto serve : {app::LabRequestServer(app::serve_lab_scheme), fake_server()}) {
        auto r = request(t.app, "mivolab://localhost/12/index.html", serve).get();
        EXPECT_EQ(r.status, 503);
        EXPECT_TRUE(r.headers.empty());
        EXPECT_TRUE(r.body.empty());
    }
}

TEST(LabScheme, TheLabsAnswerPassesUnchangedAndTheQueryIsLeftOff) {
    velquor::testing::TestApp t;
    auto labs = std::make_shared<FakeLabs>();
    t.app.manage(labs);
    // Everything from "?" or "#" on is dropped, a missing path becomes "/", and percent escapes
    // stay encoded: "/12/a%20b.js" arrives as written. Both URI forms yield the same kind of path.
    struct Case {
        const char* uri;
        int status;
        const char* body;
    } cases[] = {
        {"mivolab://localhost/12/index.html?lang=en#top", 200, "/12/index.html"},
        {"http://mivolab.localhost/12/a%20b.js", 200, "/12/a%20b.js"},
        {"mivolab://localhost", 200, "/"},
        {"mivolab://localhost?x=1", 200, "/"},
        {"mivolab://localhost/missing", 404, "/missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        auto r = request(t.app, c.uri, fake_server()).get();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body);
        EXPECT_EQ(r.headers, (ipc::HeaderList{{"Content-Type", "text/plain"}, {"X-Method", "GET"}}));
    }
}

TEST(LabScheme, TheHandlerReturnsAtOnceAndRequestsRunSideBySide) {
    velquor::testing::TestApp t;
    constexpr int kRequests = 6;
    // Opens when all six requests have arrived. Served one after another, the first would block
    // here for good and its future would miss the 10 s wait below.
    std::latch all_inside(kRequests);
    const auto main_thread = std::this_thread::get_id();
    std::atomic<bool> on_main{false};
    auto blocking = [&](const shell::AppHandle&, const ipc::SchemeRequest& req) {
        if (std::this_thread::get_id() == main_thread) on_main = true;
        all_inside.arrive_and_wait();  // only returns when every request is being served at once
        ipc::SchemeResponse r;
        r.body.assign(req.uri.begin(), req.uri.end());
        return r;
    };
    std::vector<std::future<ipc::SchemeResponse>> answers;
    // If the handler served on the calling thread, the first pass of this loop would never return.
    for (int i = 0; i < kRequests; ++i)
        answers.push_back(request(t.app, "mivolab://localhost/" + std::to_string(i), blocking));
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_EQ(answers[i].wait_for(10s), std::future_status::ready);
        auto r = answers[i].get();
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "mivolab://localhost/" + std::to_string(i));
    }
    EXPECT_FALSE(on_main);
}

}  // namespace
