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

TEST(HttpClientRefusal, UnreadableTrustRootsFailTheClient) {
    ClientSettings s;
    s.ca_file = "/nonexistent/ca.pem";
    EXPECT_THROW(HttpClient{s}, Error);
}

}  // namespace
}  // namespace velquor::net
