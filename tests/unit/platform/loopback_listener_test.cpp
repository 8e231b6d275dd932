#include "platform/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include "platform/process.hpp"
#include "util/unique_fd.hpp"

using namespace velquor::platform;
using velquor::UniqueFd;

namespace {

// A socket of this process listening on 127.0.0.1 at a port the system picks.
struct Listener {
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    Listener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd.get(), 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
};

std::string row(std::string_view local, std::string_view state, std::uint64_t inode) {
    return fmt::format("   0: {} 00000000:0000 {} 00000000:00000000 00:00000000 00000000  1000        0 {} 1 "
                       "0000000000000000 100 0 0 10 0\n",
                       local, state, inode);
}

}  // namespace

TEST(LoopbackListener, TablesCountEveryListenerThatTakesLoopbackConnections) {
    // Port 8080 is 1F90; addresses are printed as the host reads each word.
    const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const std::string tcp = header + row("0100007F:1F90", "0A", 11) +  // 127.0.0.1, listening
                            row("00000000:1F90", "0A", 12) +            // 0.0.0.0
                            row("0200007F:1F90", "0A", 13) +            // 127.0.0.2: another address
                            row("0100007F:1F90", "01", 14) +            // a connection, not a listener
                            row("0100007F:1F91", "0A", 15);             // another port
    EXPECT_EQ(loopback_listener_inodes(tcp, 8080, false), (std::vector<std::uint64_t>{11, 12}));

    const std::string tcp6 = header + row("00000000000000000000000000000000:1F90", "0A", 21) +  // ::
                             row("0000000000000000FFFF00000100007F:1F90", "0A", 22) +         // ::ffff:127.0.0.1
                             row("0000000000000000FFFF000000000000:1F90", "0A", 23) +         // ::ffff:0.0.0.0
                             row("00000000000000000000000001000000:1F90", "0A", 24) +         // ::1
                             row("0000000000000000FFFF00000200007F:1F90", "0A", 25);          // ::ffff:127.0.0.2
    EXPECT_EQ(loopback_listener_inodes(tcp6, 8080, true), (std::vector<std::uint64_t>{21, 22, 23}));

    EXPECT_TRUE(loopback_listener_inodes(header, 8080, false).empty());
    EXPECT_TRUE(loopback_listener_inodes("", 8080, false).empty());
    EXPECT_TRUE(loopback_listener_inodes(header + "garbage line\n   1: zz:yy", 8080, false).empty());
}

TEST(LoopbackListener, TellsTheHoldersOwnSocketFromAnotherProcesssAndFromNone) {
    Listener mine;
    ASSERT_NE(mine.port, 0);
    EXPECT_EQ(loopback_listener_owner(mine.port, ::getpid()), ListenerOwner::Process);

    // The same listener is a stranger's to any other process.
    Child other = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    EXPECT_EQ(loopback_listener_owner(mine.port, other.pid()), ListenerOwner::Other);

    const std::uint16_t port = mine.port;
    mine.fd.reset();
    EXPECT_EQ(loopback_listener_owner(port, ::getpid()), ListenerOwner::Nobody);

    // A process that holds no socket at all, or is gone, owns nothing.
    Listener again;
    other.kill();
    other.wait_blocking();
    EXPECT_EQ(loopback_listener_owner(again.port, other.pid()), ListenerOwner::Other);
}

TEST(LoopbackListener, APortIsLearnedFromTheProcesssOwnListenersOnly) {
    Listener mine;
    Listener second;
    ASSERT_NE(mine.port, 0);
    std::vector<std::uint16_t> expected = {mine.port, second.port};
    std::sort(expected.begin(), expected.end());
    const std::vector<std::uint16_t> found = loopback_ports_of(::getpid());
    // This process may hold other listeners (the test kit's); these two are among them.
    for (std::uint16_t port : expected) EXPECT_NE(std::find(found.begin(), found.end(), port), found.end());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));

    // Another process's listeners are not its; one holding none has none.
    Child other = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    EXPECT_TRUE(loopback_ports_of(other.pid()).empty());
    // A socket that is not listening yet gives no port.
    UniqueFd bound(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const auto now = loopback_ports_of(::getpid());
    EXPECT_EQ(std::find(now.begin(), now.end(), ntohs(addr.sin_port)), now.end());
}
