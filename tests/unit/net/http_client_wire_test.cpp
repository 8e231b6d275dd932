// The exact bytes of a request head, read off a bare socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "net/http_client.hpp"
#include "transfer_capture.hpp"

namespace velquor::net {
namespace {

// Accepts one connection on 127.0.0.1, reads the request head, answers 200.
class OneShotServer {
public:
    OneShotServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("listener failed");
        }
        port_ = ntohs(addr.sin_port);
        head_ = std::async(std::launch::async, [this] { return serve(); });
    }
    ~OneShotServer() { ::close(fd_); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/wire"; }
    std::string head() { return head_.get(); }

private:
    std::string serve() {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return {};
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(c, reply, sizeof reply - 1);
        ::close(c);
        return got.substr(0, got.find("\r\n\r\n") + 2);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::future<std::string> head_;
};

TEST(HttpClientWire, HeaderValuesGoOutAsGivenEvenWhenEmpty) {
    OneShotServer server;
    HttpClient client(test::test_settings());
    Request req{.url = server.url(), .range_from = 5};
    req.headers.add("Authorization", "Bearer ");
    req.headers.add("X-Empty", "");
    EXPECT_EQ(client.fetch(req).head.status, 200);
    std::string head = server.head();
    EXPECT_NE(head.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nRange: bytes=5-\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;
}

// The request line is the address as the URL standard serialises it, so the
// server is asked for the file every other part of the program names: raw
// spaces, quotes, braces and carets would each be read differently (or
// refused) by servers, and the fragment is the page's alone.
TEST(HttpClientWire, TheRequestLineCarriesTheSerialisedAddress) {
    OneShotServer server;
    HttpClient client(test::test_settings());
    EXPECT_EQ(client.fetch({.url = server.url() + "/{a}\"b\"^/Photo 1.PNG?sig=x y'#part two"}).head.status, 200);
    const std::string head = server.head();
    EXPECT_TRUE(head.starts_with("GET /wire/%7Ba%7D%22b%22%5E/Photo%201.PNG?sig=x%20y%27 HTTP/1.1\r\n")) << head;
}

}  // namespace
}  // namespace velquor::net
