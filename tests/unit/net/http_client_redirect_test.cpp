// Redirects followed by the client's own rule.
#include <gtest/gtest.h>

#include "fixtures/http_origin.hpp"
#include "net/http_client.hpp"
#include "transfer_capture.hpp"

namespace velquor::net {
namespace {

using testing::HttpOrigin;
using testing::Route;

// /r1 -> /r2 -> ... -> /r<hops> -> /final on one origin.
void chain(HttpOrigin& origin, int hops) {
    for (int i = 1; i <= hops; ++i) {
        std::string next = i == hops ? "/final" : "/r" + std::to_string(i + 1);
        origin.route("/r" + std::to_string(i), Route::redirect(i % 2 ? 302 : 301, origin.url(next)));
    }
    origin.route("/final", Route::ok("arrived"));
}

ClientSettings https_only(std::size_t max_redirects) {
    ClientSettings s = test::test_settings();
    s.redirects = follow_https_redirects(max_redirects);
    return s;
}

TEST(HttpClientRedirect, FourHttpsRedirectsArrive) {
    HttpOrigin origin(HttpOrigin::Scheme::Https);
    chain(origin, 4);
    HttpClient client(https_only(4));
    BufferedResponse r = client.fetch({.url = origin.url("/r1")});
    EXPECT_EQ(r.head.status, 200);
    EXPECT_EQ(r.body, "arrived");
    EXPECT_EQ(r.head.url, origin.url("/final"));
    EXPECT_EQ(origin.request_count(), 5u);
}

TEST(HttpClientRedirect, TheFifthRedirectIsRefusedEvenToHttps) {
    HttpOrigin origin(HttpOrigin::Scheme::Https);
    chain(origin, 5);
    HttpClient client(https_only(4));
    HttpError e = test::expect_http_error([&] { client.fetch({.url = origin.url("/r1")}); });
    EXPECT_EQ(e.kind(), HttpErrorKind::Redirect);
    EXPECT_STREQ(e.what(), "too many redirects");
    EXPECT_EQ(origin.request_count(), 5u);  // /final never asked for
}

TEST(HttpClientRedirect, RedirectToHttpIsRefusedBeforeAnythingIsSentThere) {
    HttpOrigin secure(HttpOrigin::Scheme::Https);
    HttpOrigin plain(HttpOrigin::Scheme::Http);
    plain.route("/file", Route::ok("plain"));
    secure.route("/file", Route::redirect(302, plain.url("/file")));
    HttpClient client(https_only(4));
    HttpError e = test::expect_http_error([&] { client.fetch({.url = secure.url("/file")}); });
    EXPECT_EQ(e.kind(), HttpErrorKind::Redirect);
    EXPECT_STREQ(e.what(), "redirected to a URL that is not https");
    EXPECT_FALSE(e.head_received());
    EXPECT_EQ(plain.request_count(), 0u);
}

TEST(HttpClientRedirect, DefaultRuleFollowsTenIncludingPlainHttp) {
    HttpOrigin origin(HttpOrigin::Scheme::Http);
    chain(origin, 10);
    HttpClient client(test::test_settings());
    EXPECT_EQ(client.fetch({.url = origin.url("/r1")}).body, "arrived");

    HttpOrigin longer(HttpOrigin::Scheme::Http);
    chain(longer, 11);
    HttpError e = test::expect_http_error([&] { client.fetch({.url = longer.url("/r1")}); });
    EXPECT_STREQ(e.what(), "too many redirects");
}

TEST(HttpClientRedirect, WithoutARuleTheRedirectIsTheAnswer) {
    HttpOrigin origin;
    origin.route("/moved", Route::redirect(301, "/elsewhere"));
    ClientSettings s = test::test_settings();
    s.redirects = nullptr;
    HttpClient client(s);
    BufferedResponse r = client.fetch({.url = origin.url("/moved")});
    EXPECT_EQ(r.head.status, 301);
    EXPECT_EQ(r.head.headers.get("Location"), "/elsewhere");
}

TEST(HttpClientRedirect, RelativeLocationsAndRangeCarryOver) {
    HttpOrigin origin;
    origin.route("/a/start", Route::redirect(307, "../b/file"));
    origin.route("/b/file", Route::ok("0123456789").ranges());
    HttpClient client(test::test_settings());
    BufferedResponse r = client.fetch({.url = origin.url("/a/start"), .range_from = 4});
    EXPECT_EQ(r.head.status, 206);
    EXPECT_EQ(r.body, "456789");
    EXPECT_EQ(origin.requests().at(1).header("Range"), "bytes=4-");
}

TEST(HttpClientRedirect, LocationsAreReadAndSentAsTheStandardSays) {
    HttpOrigin origin;
    origin.route("/start", Route::redirect(302, "to/a b.png?v=1 2#top"));
    origin.route("/to/a b.png", Route::ok("image"));
    HttpClient client(test::test_settings());
    BufferedResponse r = client.fetch({.url = origin.url("/start")});
    EXPECT_EQ(r.body, "image");
    EXPECT_EQ(origin.requests().at(1).target, "/to/a%20b.png?v=1%202");
}

TEST(HttpClientRedirect, AuthorizationStaysWithItsOrigin) {
    HttpOrigin first;
    HttpOrigin other;
    first.route("/same", Route::redirect(302, first.url("/here")));
    first.route("/here", Route::ok("same"));
    first.route("/away", Route::redirect(302, other.url("/there")));
    other.route("/there", Route::ok("other"));
    HttpClient client(test::test_settings());

    Request same{.url = first.url("/same")};
    same.headers.add("Authorization", "Bearer secret-token");
    same.headers.add("X-School-Identifier", "school-1");
    client.fetch(same);
    EXPECT_EQ(first.requests().at(1).header("Authorization"), "Bearer secret-token");

    Request away{.url = first.url("/away")};
    away.headers = same.headers;
    EXPECT_EQ(client.fetch(away).body, "other");
    auto seen = other.requests().at(0);
    EXPECT_FALSE(seen.header("Authorization"));
    EXPECT_EQ(seen.header("X-School-Identifier"), "school-1");
}

// Every credential header, not only Authorization, stays behind when a
// redirect leaves the origin (another port is another origin).
TEST(HttpClientRedirect, CredentialHeadersStayWithTheirOrigin) {
    HttpOrigin first;
    HttpOrigin other;
    first.route("/same", Route::redirect(302, first.url("/here")));
    first.route("/here", Route::ok("same"));
    first.route("/away", Route::redirect(302, other.url("/there")));
    other.route("/there", Route::ok("other"));
    HttpClient client(test::test_settings());

    for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"}) {
        SCOPED_TRACE(name);
        Request same{.url = first.url("/same")};
        same.headers.add(name, "secret-value");
        client.fetch(same);
        EXPECT_EQ(first.requests().back().header(name), "secret-value") << "kept on the same origin";

        Request away{.url = first.url("/away")};
        away.headers.add(name, "secret-value");
        EXPECT_EQ(client.fetch(away).body, "other");
        EXPECT_FALSE(other.requests().back().header(name)) << "dropped on leaving it";
    }
}

TEST(HttpClientRedirect, SeeOtherTurnsAPostIntoAGet) {
    HttpOrigin origin;
    origin.route("/submit", Route::redirect(303, "/result"));
    origin.route("/result", Route::ok("done"));
    origin.route("/keep", Route::redirect(307, "/result"));
    HttpClient client(test::test_settings());
    Request post{.method = Method::Post, .url = origin.url("/submit"), .body = "payload"};
    post.headers.add("Content-Type", "application/json");
    EXPECT_EQ(client.fetch(post).body, "done");
    post.url = origin.url("/keep");
    client.fetch(post);

    auto seen = origin.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_FALSE(seen[1].header("Content-Type"));
    EXPECT_EQ(seen[3].method, "POST");
    EXPECT_EQ(seen[3].body, "payload");
}

TEST(HttpClientRedirect, RedirectToAnotherSchemeIsRefused) {
    HttpOrigin origin;
    origin.route("/file", Route::redirect(302, "file:///etc/passwd"));
    HttpClient client(test::test_settings());
    HttpError e = test::expect_http_error([&] { client.fetch({.url = origin.url("/file")}); });
    EXPECT_EQ(e.kind(), HttpErrorKind::Redirect);
}

}  // namespace
}  // namespace velquor::net
