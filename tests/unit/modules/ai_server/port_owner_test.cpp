// What the check of a connection to the model server answers: only a far
// end held by another process is a stranger; one already gone is the
// server's own loss.
#include "modules/ai_server/port_owner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "fixtures/loopback_connection.hpp"
#include "platform/process.hpp"

namespace {

using namespace velquor;

TEST(ServerPeerCheck, OnlyAnotherOwnerOfTheFarEndIsAStranger) {
    velquor::testing::LoopbackConnection c = velquor::testing::connect_over_loopback();
    const net::ConnectionEnds ends{"127.0.0.1", c.client_port, "127.0.0.1", c.server_port};
    platform::Child other = platform::spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});

    EXPECT_EQ(ai_server::server_peer_check(::getpid())(ends), net::PeerVerdict::Accept);
    EXPECT_EQ(ai_server::server_peer_check(other.pid())(ends), net::PeerVerdict::Refuse);
    c.accepted.reset();  // the server lets go of its end
    EXPECT_EQ(ai_server::server_peer_check(::getpid())(ends), net::PeerVerdict::Closed);
    EXPECT_EQ(ai_server::server_peer_check(other.pid())(ends), net::PeerVerdict::Closed);
}

}  // namespace
