// What the check of a connection to the model server answers: only a far
// end held by another process is a stranger; one already gone is the
// server's own loss; one nobody can tell about is neither, and nothing is
// sent over it.
#include "modules/ai_server/port_owner.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "fixtures/loopback_connection.hpp"
#include "fixtures/socket_lookup_faults.hpp"
#include "modules/ai_server/server_request.hpp"
#include "net/http_client.hpp"
#include "net/http_error.hpp"
#include "platform/process.hpp"
#include "unit/platform/process_test_support.hpp"
#include "util/unique_fd.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;

TEST(ServerPeerCheck, OnlyAnotherOwnerOfTheFarEndIsAStranger) {
    vt::LoopbackConnection c = vt::connect_over_loopback();
    const net::ConnectionEnds ends{"127.0.0.1", c.client_port, "127.0.0.1", c.server_port};
    platform::Child other = platform::spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});

    EXPECT_EQ(ai_server::server_peer_check(::getpid())(ends), net::PeerVerdict::Accept);
    EXPECT_EQ(ai_server::server_peer_check(other.pid())(ends), net::PeerVerdict::Refuse);
    c.accepted.reset();  // the server lets go of its end
    EXPECT_EQ(ai_server::server_peer_check(::getpid())(ends), net::PeerVerdict::Closed);
    EXPECT_EQ(ai_server::server_peer_check(other.pid())(ends), net::PeerVerdict::Closed);
}

// A listener of this process on 127.0.0.1 at a port the system picks.
struct StrangerListener {
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    StrangerListener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd.get(), 4) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &size) == 0)
            port = ntohs(addr.sin_port);
    }
    UniqueFd accept_one() const { return UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

// Every byte that reaches `fd` until its peer closes (at most 20 s of waiting).
std::size_t bytes_until_closed(int fd) {
    std::size_t total = 0;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20'000) <= 0) return total + 1'000'000;  // never closed: count it as heard
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return total;
        total += static_cast<std::size_t>(n);
    }
}

// A stranger on the port the model server is thought to hold: a listener
// of this process, while the server is a process that holds sockets of its
// own. The request carries the key; the stranger must hear none of it,
// whether it accepted the connection before the check looked (the check
// then sees the stranger's own socket) or left it in its queue, and
// whether the owner is read from the diagnostics, from the socket tables,
// or cannot be read at all.
TEST(ServerPeerCheck, AStrangerOnThePortHearsNothing) {
    platform::Child server = platform::spawn({.program = vt::process_helper(),
                                              .args = {"listen"},
                                              .stdout_mode = platform::Stdio::piped,
                                              .kill_on_drop = true});
    platform::PipeReader out = *server.take_stdout();
    ASSERT_NE(std::stoi("0" + vt::first_line(out)), 0) << "the server holds no socket of its own";

    enum class Refused { AsAnotherProgram, AsUnchecked };
    struct Case {
        const char* name;
        bool accepted_before_the_check;
        std::optional<vt::SocketLookupFault> fault;
        Refused refused;
    } cases[] = {
        {"accepted, diagnostics", true, std::nullopt, Refused::AsAnotherProgram},
        {"queued, diagnostics", false, std::nullopt, Refused::AsAnotherProgram},
        {"accepted, socket tables", true, vt::SocketLookupFault::Refused, Refused::AsAnotherProgram},
        {"queued, socket tables", false, vt::SocketLookupFault::NoHandler, Refused::AsAnotherProgram},
        {"accepted, nothing can tell", true, vt::SocketLookupFault::NothingReadable, Refused::AsUnchecked},
        {"queued, nothing can tell", false, vt::SocketLookupFault::NothingReadable, Refused::AsUnchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StrangerListener stranger;
        ASSERT_NE(stranger.port, 0);
        std::optional<vt::SocketLookupFaults> faults;
        if (c.fault) faults.emplace(*c.fault);

        net::Request request = ai_server::server_request({stranger.port, server.pid()}, "/props", "secret-key");
        request.limits.total = std::chrono::seconds(5);  // a stranger that was sent it never answers
        UniqueFd accepted;
        const net::PeerCheck check = request.check_peer;
        request.check_peer = [&](const net::ConnectionEnds& ends) {
            if (c.accepted_before_the_check) accepted = stranger.accept_one();
            return check(ends);
        };
        const net::HttpClient client{net::ClientSettings{}};
        std::optional<net::HttpErrorKind> kind;
        bool unchecked = false;
        try {
            (void)client.fetch(request);
        } catch (const net::HttpError& e) {
            kind = e.kind();
        } catch (const ai_server::ConnectionUnchecked&) {
            unchecked = true;
        }
        if (c.refused == Refused::AsAnotherProgram) {
            EXPECT_EQ(kind, net::HttpErrorKind::PeerRefused);
        } else {
            EXPECT_TRUE(unchecked);
        }
        if (!accepted) accepted = stranger.accept_one();
        ASSERT_TRUE(accepted);
        EXPECT_EQ(bytes_until_closed(accepted.get()), 0u);
    }
}

}  // namespace
