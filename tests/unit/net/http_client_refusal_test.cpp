// What the client refuses to send, and failures to reach a server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/http_origin.hpp"
#include "fixtures/temp_dir.hpp"
#include "net/http_client.hpp"
#include "transfer_capture.hpp"

namespace velquor::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpOrigin;
using testing::Route;

// A listening socket on 127.0.0.1 that never accepts or answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("listener failed");
        }
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::uint16_t closed_port() {
    SilentListener l;
    return l.port();  // closed when l goes
}

TEST(HttpClientRefusal, ControlCharactersInHeadersAreRefusedWithNothingSent) {
    HttpOrigin origin;
    origin.route("/file", Route::ok("x"));
    HttpClient client(test::test_settings());
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-School-Identifier", "school\r\nX-Injected: 1"},
             {"Authorization", "Bearer a\nb"},
             {"X-A", std::string("a\0b", 3)},
             {"X-A", "bell\x07"},
             {"Bad Name", "v"},
         }) {
        Request req{.url = origin.url("/file")};
        req.headers.add(name, value);
        HttpError e = test::expect_http_error([&] { client.fetch(req); });
        EXPECT_EQ(e.kind(), HttpErrorKind::InvalidRequest) << name;
        if (value.size() > 1) {
            EXPECT_EQ(std::string(e.what()).find(value), std::string::npos) << "values are not echoed";
        }
    }
    EXPECT_EQ(origin.request_count(), 0u);
}

TEST(HttpClientRefusal, OnlyHttpAndHttpsAddresses) {
    testing::TempDir dir;
    testing::write_file(dir / "local.txt", "local");
    HttpClient client(test::test_settings());
    for (std::string url : {"file://" + (dir / "local.txt").string(), std::string("ftp://127.0.0.1/x"),
                            std::string("127.0.0.1/x"), std::string("gopher://127.0.0.1/"), std::string("")}) {
        HttpError e = test::expect_http_error([&] { client.fetch({.url = url}); });
        EXPECT_EQ(e.kind(), HttpErrorKind::InvalidRequest) << url;
    }
}

TEST(HttpClientRefusal, UntrustedCertificateFailsTls) {
    HttpOrigin origin(HttpOrigin::Scheme::Https);
    origin.route("/file", Route::ok("x"));
    ClientSettings system_roots;  // no test CA: the fixture's certificate is unknown
    HttpClient client(system_roots);
    HttpError e = test::expect_http_error([&] { client.fetch({.url = origin.url("/file")}); });
    EXPECT_EQ(e.kind(), HttpErrorKind::Tls);
    EXPECT_EQ(origin.request_count(), 0u);
}

TEST(HttpClientRefusal, ConnectionRefused) {
    HttpClient client(test::test_settings());
    HttpError e = test::expect_http_error(
        [&] { client.fetch({.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x"}); });
    EXPECT_EQ(e.kind(), HttpErrorKind::Connect);
    EXPECT_FALSE(e.head_received());
}

TEST(HttpClientRefusal, TlsHandshakeCountsAgainstTheConnectLimit) {
    SilentListener listener;  // the kernel completes TCP; no TLS ever answers
    ClientSettings s = test::test_settings();
    s.limits.connect = 300ms;
    HttpClient client(s);
    auto start = std::chrono::steady_clock::now();
    HttpError e = test::expect_http_error(
        [&] { client.fetch({.url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/x"}); });
    EXPECT_EQ(e.kind(), HttpErrorKind::ConnectTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

// The peer check sees each connection's two ends before anything goes over
// it, a reused one as well as a new one; a refusal closes it unsent.
TEST(HttpClientRefusal, APeerTheCheckRefusesIsSentNothing) {
    HttpOrigin origin;
    origin.route("/a", Route::ok("a"));
    HttpClient client(test::test_settings());
    std::vector<ConnectionEnds> seen;
    bool allow = true;
    Request request{.url = origin.url("/a")};
    request.headers.add("Authorization", "Bearer secret");
    request.check_peer = [&](const ConnectionEnds& ends) {
        seen.push_back(ends);
        return allow;
    };

    EXPECT_EQ(client.fetch(request).body, "a");
    EXPECT_EQ(client.fetch(request).body, "a");  // the same connection again
    ASSERT_EQ(seen.size(), 2u);
    for (const ConnectionEnds& ends : seen) {
        EXPECT_EQ(ends.peer_ip, "127.0.0.1");
        EXPECT_EQ(ends.peer_port, origin.port());
        EXPECT_EQ(ends.local_ip, "127.0.0.1");
        EXPECT_NE(ends.local_port, 0);
    }
    EXPECT_EQ(seen[1].local_port, seen[0].local_port) << "the second went over the first's connection";
    EXPECT_EQ(origin.request_count(), 2u);

    allow = false;
    HttpError e = test::expect_http_error([&] { client.fetch(request); });
    EXPECT_EQ(e.kind(), HttpErrorKind::PeerRefused);
    EXPECT_FALSE(e.head_received());
    EXPECT_NE(e.detail().find(std::to_string(origin.port())), std::string::npos) << e.detail();
    EXPECT_EQ(origin.request_count(), 2u);
    // Closed, not kept: a later request opens a connection of its own.
    allow = true;
    EXPECT_EQ(client.fetch(request).body, "a");
    EXPECT_NE(seen.back().local_port, seen.front().local_port);

    // What the check throws comes out unchanged, with nothing sent either.
    request.check_peer = [](const ConnectionEnds&) -> bool { throw std::runtime_error("cannot tell"); };
    EXPECT_THROW(client.fetch(request), std::runtime_error);
    EXPECT_EQ(origin.request_count(), 3u);
}

TEST(HttpClientRefusal, UnreadableTrustRootsFailTheClient) {
    ClientSettings s;
    s.ca_file = "/nonexistent/ca.pem";
    EXPECT_THROW(HttpClient{s}, Error);
}

}  // namespace
}  // namespace velquor::net
