// What the check of a connection to the model server answers: only a far
// end held by another process is a stranger; one already gone is the
// server's own loss.
#include "modules/ai_server/port_owner.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "util/unique_fd.hpp"

namespace {

using namespace velquor;

std::uint16_t port_of(int fd, bool peer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (peer) ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    else ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

TEST(ServerPeerCheck, OnlyAnotherOwnerOfTheFarEndIsAStranger) {
    const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    addr.sin_port = htons(port_of(listener.get(), false));
    const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    const net::ConnectionEnds ends{"127.0.0.1", port_of(client.get(), false), "127.0.0.1",
                                   port_of(client.get(), true)};
    platform::Child other = platform::spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});

    EXPECT_EQ(ai_server::server_peer_check(::getpid())(ends), net::PeerVerdict::Accept);
    EXPECT_EQ(ai_server::server_peer_check(other.pid())(ends), net::PeerVerdict::Refuse);
    accepted.reset();  // the server lets go of its end
    EXPECT_EQ(ai_server::server_peer_check(::getpid())(ends), net::PeerVerdict::Closed);
    EXPECT_EQ(ai_server::server_peer_check(other.pid())(ends), net::PeerVerdict::Closed);
}

}  // namespace
