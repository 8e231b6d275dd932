// What the client refuses to send, and failures to reach a server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "fixtures/http_origin.hpp"
#include "fixtures/temp_dir.hpp"
#include "net/http_client.hpp"
#include "util/os_error.hpp"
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

// An HTTP/1.1 peer on 127.0.0.1 that answers the requests it gets in turn
// as scripted: "answer" (kept alive) or "drop" (the connection closed once
// the request is read, unanswered), or closes it once an answer has begun:
// after an interim answer ("interim"), part way through its head ("head")
// or through its body ("body"); and
// notes on which connection each came.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<std::string> script) : script_(std::move(script)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("listener failed");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~ScriptedPeer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : connections_) t.join();
        ::close(listen_fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/a"; }
    // The connection (counted from 0) each request came on.
    std::vector<int> connections_of_requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void accept_loop() {
        for (int n = 0;; ++n) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            connections_.emplace_back([this, fd, n] { serve(fd, n); });
        }
    }
    void serve(int fd, int connection) {
        std::string in;
        char buf[4096];
        for (;;) {
            const std::size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t got = ::read(fd, buf, sizeof buf);
                if (got <= 0) break;
                in.append(buf, static_cast<std::size_t>(got));
                continue;
            }
            in.erase(0, end + 4);
            std::string step;
            {
                std::lock_guard lock(mutex_);
                step = seen_.size() < script_.size() ? script_[seen_.size()] : "answer";
                seen_.push_back(connection);
            }
            if (step == "drop") break;
            if (const auto begun = kBegunAnswers.find(step); begun != kBegunAnswers.end()) {
                (void)!::write(fd, begun->second.data(), begun->second.size());
                break;
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na";
            if (::write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
        }
        ::shutdown(fd, SHUT_RDWR);
        std::lock_guard lock(mutex_);
        std::erase(open_, fd);
        ::close(fd);
    }

    inline static const std::map<std::string, std::string> kBegunAnswers = {
        {"interim", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"head", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"},
        {"body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\na"},
    };
    const std::vector<std::string> script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<int> open_;
    std::vector<int> seen_;
};

// The peer check sees each new connection's two ends before anything goes
// over it; a kept connection is not looked at again (its far end cannot
// change); a refusal closes it unsent.
TEST(HttpClientRefusal, APeerTheCheckRefusesIsSentNothing) {
    HttpOrigin origin;
    origin.route("/a", Route::ok("a"));
    HttpClient client(test::test_settings());
    std::vector<ConnectionEnds> seen;
    PeerVerdict verdict = PeerVerdict::Accept;
    Request request{.url = origin.url("/a")};
    request.headers.add("Authorization", "Bearer secret");
    request.check_peer = [&](const ConnectionEnds& ends) {
        seen.push_back(ends);
        return verdict;
    };

    EXPECT_EQ(client.fetch(request).body, "a");
    EXPECT_EQ(client.fetch(request).body, "a");  // the same connection again
    ASSERT_EQ(seen.size(), 1u) << "a kept connection is not looked at again";
    EXPECT_EQ(seen[0].peer_ip, "127.0.0.1");
    EXPECT_EQ(seen[0].peer_port, origin.port());
    EXPECT_EQ(seen[0].local_ip, "127.0.0.1");
    EXPECT_NE(seen[0].local_port, 0);
    EXPECT_EQ(origin.request_count(), 2u);

    // A client of its own has no connection to keep: its first is looked at.
    HttpClient other(test::test_settings());
    verdict = PeerVerdict::Refuse;
    HttpError e = test::expect_http_error([&] { other.fetch(request); });
    EXPECT_EQ(e.kind(), HttpErrorKind::PeerRefused);
    EXPECT_FALSE(e.head_received());
    EXPECT_NE(e.detail().find(std::to_string(origin.port())), std::string::npos) << e.detail();
    EXPECT_EQ(origin.request_count(), 2u);
    ASSERT_EQ(seen.size(), 2u) << "refused once, not tried again";
    // Closed, not kept: a later request opens a connection of its own.
    verdict = PeerVerdict::Accept;
    EXPECT_EQ(other.fetch(request).body, "a");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[2].local_port, seen[1].local_port);

    // What the check throws comes out unchanged, with nothing sent either.
    HttpClient third(test::test_settings());
    request.check_peer = [](const ConnectionEnds&) -> PeerVerdict { throw std::runtime_error("cannot tell"); };
    EXPECT_THROW(third.fetch(request), std::runtime_error);
    EXPECT_EQ(origin.request_count(), 3u);
}

// A connection found closed is nobody's to refuse: the request goes once
// more on a fresh connection, looked at in turn; closed again, it fails as
// a connection lost before any answer, with nothing sent.
TEST(HttpClientRefusal, AConnectionFoundClosedIsTriedOnceMoreOnAFreshOne) {
    HttpOrigin origin;
    origin.route("/a", Route::ok("a"));
    struct Case {
        const char* name;
        std::vector<PeerVerdict> verdicts;
        bool answered;
        std::size_t checks;
    } cases[] = {
        {"open the second time", {PeerVerdict::Closed, PeerVerdict::Accept}, true, 2},
        {"closed twice: not a third time", {PeerVerdict::Closed, PeerVerdict::Closed, PeerVerdict::Accept}, false, 2},
        {"a stranger the second time", {PeerVerdict::Closed, PeerVerdict::Refuse}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = origin.request_count();
        HttpClient client(test::test_settings());
        std::vector<std::uint16_t> local_ports;
        Request request{.url = origin.url("/a")};
        request.check_peer = [&](const ConnectionEnds& ends) {
            local_ports.push_back(ends.local_port);
            return c.verdicts.at(local_ports.size() - 1);
        };
        if (c.answered) {
            EXPECT_EQ(client.fetch(request).body, "a");
            EXPECT_EQ(origin.request_count(), before + 1);
        } else {
            HttpError e = test::expect_http_error([&] { client.fetch(request); });
            EXPECT_EQ(e.kind(), c.verdicts[1] == PeerVerdict::Refuse ? HttpErrorKind::PeerRefused
                                                                     : HttpErrorKind::Transport);
            EXPECT_FALSE(e.head_received());
            EXPECT_EQ(origin.request_count(), before);
        }
        ASSERT_EQ(local_ports.size(), c.checks);
        EXPECT_NE(local_ports[0], local_ports[1]) << "the second try is on a connection of its own";
    }
}

// A kept connection the server closes as the request arrives (as a server
// does after a streamed answer) is not looked at, and the request is sent
// again on a fresh connection, which is.
TEST(HttpClientRefusal, AKeptConnectionThatDiesUnansweredIsReplacedByACheckedOne) {
    ScriptedPeer peer({"answer", "drop", "answer"});
    HttpClient client(test::test_settings());
    int checks = 0;
    Request request{.url = peer.url()};
    request.check_peer = [&](const ConnectionEnds&) {
        ++checks;
        return PeerVerdict::Accept;
    };
    EXPECT_EQ(client.fetch(request).body, "a");
    EXPECT_EQ(client.fetch(request).body, "a");
    EXPECT_EQ(peer.connections_of_requests(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(checks, 2) << "the first connection and its replacement";
}

// A new connection that breaks off before any answer (a server shedding
// connections as they open) is replaced once by a fresh, checked one when
// the request carries a check; twice is the loss. Without a check nothing
// is sent again, nor once the answer has begun: the server has the request.
TEST(HttpClientRefusal, ANewConnectionThatDiesUnansweredIsTriedOnceMoreWhenChecked) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        bool checked;
        bool answered;
        std::vector<int> connections;
        bool head_received = false;
    } cases[] = {
        {"dropped once", {"drop", "answer"}, true, true, {0, 1}},
        {"dropped twice", {"drop", "drop", "answer"}, true, false, {0, 1}},
        {"unchecked", {"drop", "answer"}, false, false, {0}},
        {"cut after an interim answer", {"interim", "answer"}, true, false, {0}},
        {"cut in its head", {"head", "answer"}, true, false, {0}},
        {"cut in its body", {"body", "answer"}, true, false, {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        HttpClient client(test::test_settings());
        int checks = 0;
        Request request{.url = peer.url()};
        if (c.checked) {
            request.check_peer = [&](const ConnectionEnds&) {
                ++checks;
                return PeerVerdict::Accept;
            };
        }
        if (c.answered) {
            EXPECT_EQ(client.fetch(request).body, "a");
        } else {
            try {
                (void)client.fetch(request);
                ADD_FAILURE() << "answered: the request was sent once more";
            } catch (const HttpError& e) {
                EXPECT_EQ(e.kind(), HttpErrorKind::Transport);
                EXPECT_EQ(e.head_received(), c.head_received);
            }
        }
        EXPECT_EQ(peer.connections_of_requests(), c.connections);
        EXPECT_EQ(checks, c.checked ? static_cast<int>(c.connections.size()) : 0);
    }
}

TEST(HttpClientRefusal, UnreadableTrustRootsFailTheClient) {
    ClientSettings s;
    s.ca_file = "/nonexistent/ca.pem";
    try {
        HttpClient client{s};
        ADD_FAILURE() << "a client without its trust roots";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(),
                  "could not read the trust roots file /nonexistent/ca.pem (No such file or directory (os error 2))");
        try {
            std::rethrow_exception(e.cause());
        } catch (const OsError& cause) {
            EXPECT_EQ(cause.errnum(), ENOENT) << "told apart by its errno";
        } catch (...) {
            ADD_FAILURE() << "the cause is not an OS error";
        }
    }
}

}  // namespace
}  // namespace velquor::net
