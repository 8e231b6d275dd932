#include "platform/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>

#include "fixtures/loopback_connection.hpp"
#include "fixtures/socket_lookup_faults.hpp"
#include "platform/process.hpp"
#include "process_test_support.hpp"
#include "util/unique_fd.hpp"

using namespace velquor::platform;
using velquor::UniqueFd;
using velquor::testing::SocketLookupFault;
using velquor::testing::SocketLookupFaults;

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

// A listening socket of this process on `address` (IPv4 or IPv6 text) at
// `port` (0: one the system picks); invalid when it cannot be bound.
UniqueFd listen_on(const std::string& address, std::uint16_t port, bool v6_only = false) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = AF_INET;
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) != 1) return UniqueFd();
        size = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a4->sin_addr) != 1) return UniqueFd();
        size = sizeof *a4;
    }
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int flag = v6_only ? 1 : 0;
    if (family == AF_INET6 && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof flag) != 0) return UniqueFd();
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd.get(), 4) != 0) return UniqueFd();
    return fd;
}

std::uint16_t port_of(const UniqueFd& fd) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &size);
    return storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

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
    const std::vector<std::uint16_t> found = loopback_ports_of(::getpid()).value();
    // This process may hold other listeners (the test kit's); these two are among them.
    for (std::uint16_t port : expected) EXPECT_NE(std::find(found.begin(), found.end(), port), found.end());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));

    // Another process's listeners are not its; one holding none has none.
    Child other = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    EXPECT_EQ(loopback_ports_of(other.pid()), std::vector<std::uint16_t>());
    // A socket that is not listening yet gives no port.
    UniqueFd bound(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const auto now = loopback_ports_of(::getpid()).value();
    EXPECT_EQ(std::find(now.begin(), now.end(), ntohs(addr.sin_port)), now.end());
}

// Sockets another user could make, against a child listening on 127.0.0.1:
// only those that can take a connection to the child's address and port
// make the port someone else's.
TEST(LoopbackListener, AStrangersSocketCountsOnlyWhenItCanTakeTheChildsConnections) {
    enum class Where { BesideTheChild, OnAPortOfItsOwn, AfterTheChildDied };
    struct Case {
        const char* name;
        const char* address;
        bool v6_only;
        Where where;
        ListenerOwner owner;
    } cases[] = {
        {"[::] taking IPv6 only, beside the child", "::", true, Where::BesideTheChild, ListenerOwner::Process},
        {"[::] taking IPv6 only, alone", "::", true, Where::OnAPortOfItsOwn, ListenerOwner::Nobody},
        {"[::] taking IPv4 too", "::", false, Where::OnAPortOfItsOwn, ListenerOwner::Other},
        {"[::1] beside the child", "::1", false, Where::BesideTheChild, ListenerOwner::Process},
        {"127.0.0.2 beside the child", "127.0.0.2", false, Where::BesideTheChild, ListenerOwner::Process},
        {"0.0.0.0 after the child died", "0.0.0.0", false, Where::AfterTheChildDied, ListenerOwner::Other},
        {"127.0.0.1 after the child died", "127.0.0.1", false, Where::AfterTheChildDied, ListenerOwner::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child child = spawn({.program = velquor::testing::process_helper(),
                             .args = {"listen"},
                             .stdout_mode = Stdio::piped,
                             .kill_on_drop = true});
        PipeReader out = *child.take_stdout();
        const std::uint16_t child_port = static_cast<std::uint16_t>(std::stoi("0" + velquor::testing::first_line(out)));
        ASSERT_NE(child_port, 0) << "the helper did not listen";
        ASSERT_EQ(loopback_listener_owner(child_port, child.pid()), ListenerOwner::Process);

        if (c.where == Where::AfterTheChildDied) {
            child.kill();
            child.wait_blocking();
        }
        const std::uint16_t at = c.where == Where::OnAPortOfItsOwn ? 0 : child_port;
        const UniqueFd stranger = listen_on(c.address, at, c.v6_only);
        ASSERT_TRUE(stranger) << "could not bind " << c.address << ": " << std::strerror(errno);
        const std::uint16_t port = port_of(stranger);
        EXPECT_EQ(loopback_listener_owner(port, child.pid()), c.owner);
    }
}

// The far end of one connection, looked up by its two ports: queued at a
// listener, it is whoever listens there; accepted, whoever holds the
// accepted socket; closed, nobody. A dual-stack listener's connection from
// 127.0.0.1 is an IPv6 socket's, found all the same.
TEST(LoopbackListener, AConnectionsFarEndIsTheSocketThatHoldsIt) {
    Child other = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::"}) {
        SCOPED_TRACE(address);
        const UniqueFd server = listen_on(address, 0);
        ASSERT_TRUE(server) << std::strerror(errno);
        const std::uint16_t server_port = port_of(server);

        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(server_port);
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::uint16_t client_port = port_of(client);

        // Not accepted yet: it goes to the listener's holder.
        EXPECT_EQ(loopback_connection_owner(server_port, client_port, ::getpid()), ListenerOwner::Process);
        EXPECT_EQ(loopback_connection_owner(server_port, client_port, other.pid()), ListenerOwner::Other);

        UniqueFd accepted(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(accepted);
        EXPECT_EQ(loopback_connection_owner(server_port, client_port, ::getpid()), ListenerOwner::Process);
        EXPECT_EQ(loopback_connection_owner(server_port, client_port, other.pid()), ListenerOwner::Other);
        // Another connection's pair is not this one.
        EXPECT_EQ(loopback_connection_owner(server_port, static_cast<std::uint16_t>(client_port + 1), ::getpid()),
                  ListenerOwner::Nobody);

        accepted.reset();
        EXPECT_EQ(loopback_connection_owner(server_port, client_port, ::getpid()), ListenerOwner::Nobody);
    }
}

// Where the socket diagnostics cannot answer, the socket tables do, with
// the same verdicts: a held or queued connection is its holder's, never
// "nobody" because the kernel had no handler to ask. "No such socket" from
// a kernel that has one stays nobody.
TEST(LoopbackListener, TheSocketTablesAnswerWhereTheDiagnosticsCannot) {
    Child other = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    struct Case {
        const char* name;
        std::optional<SocketLookupFault> fault;
    } cases[] = {
        {"the kernel's own answer", std::nullopt},
        {"a sandbox that refuses the netlink family", SocketLookupFault::Refused},
        {"a kernel without the diagnostics module", SocketLookupFault::NoHandler},
        {"dumps that end with an error", SocketLookupFault::ErrorInDumpsLastMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SocketLookupFaults> faults;
        if (c.fault) faults.emplace(*c.fault);

        velquor::testing::LoopbackConnection queued = velquor::testing::connect_over_loopback(false);
        EXPECT_EQ(loopback_listener_owner(queued.server_port, ::getpid()), ListenerOwner::Process);
        EXPECT_EQ(loopback_listener_owner(queued.server_port, other.pid()), ListenerOwner::Other);
        const std::optional<std::vector<std::uint16_t>> ports = loopback_ports_of(::getpid());
        ASSERT_TRUE(ports);
        EXPECT_NE(std::find(ports->begin(), ports->end(), queued.server_port), ports->end());
        EXPECT_EQ(loopback_connection_owner(queued.server_port, queued.client_port, ::getpid()), ListenerOwner::Process);
        EXPECT_EQ(loopback_connection_owner(queued.server_port, queued.client_port, other.pid()), ListenerOwner::Other);

        velquor::testing::LoopbackConnection held = velquor::testing::connect_over_loopback(true);
        EXPECT_EQ(loopback_connection_owner(held.server_port, held.client_port, ::getpid()), ListenerOwner::Process);
        EXPECT_EQ(loopback_connection_owner(held.server_port, held.client_port, other.pid()), ListenerOwner::Other);
        const auto stray_client = static_cast<std::uint16_t>(held.client_port + 1);
        EXPECT_EQ(loopback_connection_owner(held.server_port, stray_client, ::getpid()), ListenerOwner::Nobody);
        held.accepted.reset();
        EXPECT_EQ(loopback_connection_owner(held.server_port, held.client_port, ::getpid()), ListenerOwner::Nobody);
        // Neither a connection nor a listener: the kernel's "no such socket".
        const std::uint16_t closed_port = held.server_port;
        held.listener.reset();
        EXPECT_EQ(loopback_listener_owner(closed_port, ::getpid()), ListenerOwner::Nobody);
        EXPECT_EQ(loopback_connection_owner(closed_port, stray_client, ::getpid()), ListenerOwner::Nobody);

        if (faults) {
            EXPECT_GT(faults->table_reads(), 0u) << "the tables were never read";
        }
    }
}

TEST(LoopbackListener, NothingReadableIsCannotTellNeverNobody) {
    velquor::testing::LoopbackConnection held = velquor::testing::connect_over_loopback(true);
    velquor::testing::LoopbackConnection queued = velquor::testing::connect_over_loopback(false);
    SocketLookupFaults faults(SocketLookupFault::NothingReadable);
    EXPECT_EQ(loopback_listener_owner(held.server_port, ::getpid()), ListenerOwner::CannotTell);
    EXPECT_EQ(loopback_connection_owner(held.server_port, held.client_port, ::getpid()), ListenerOwner::CannotTell);
    EXPECT_EQ(loopback_connection_owner(queued.server_port, queued.client_port, ::getpid()), ListenerOwner::CannotTell);
    EXPECT_EQ(loopback_ports_of(::getpid()), std::nullopt);
}

// Where the diagnostics cannot answer, a new connection's check reads the
// socket tables once: tcp, and tcp6 only for a connection not in tcp (a
// dual-stack listener's), the far end and the listeners that could accept
// it from that one read. Only a far end found not the process's own is
// looked at once more. A busy machine's tables are megabytes, so each read
// counts; other programs' rows are put in to make them so.
TEST(LoopbackListener, ThroughTheSocketTablesANewConnectionCostsOneRead) {
    Child other = spawn({.program = "sleep", .args = {"1000"}, .kill_on_drop = true});
    enum class End { Queued, Held, Closed };
    struct Case {
        const char* name;
        const char* address;
        End end;
        bool own;
        ListenerOwner owner;
        std::size_t tcp_reads;
        std::size_t tcp6_reads;
    } cases[] = {
        {"queued at 127.0.0.1", "127.0.0.1", End::Queued, true, ListenerOwner::Process, 1, 0},
        {"held at 127.0.0.1", "127.0.0.1", End::Held, true, ListenerOwner::Process, 1, 0},
        {"queued at 0.0.0.0", "0.0.0.0", End::Queued, true, ListenerOwner::Process, 1, 0},
        {"queued at a dual-stack ::", "::", End::Queued, true, ListenerOwner::Process, 1, 1},
        {"held at a dual-stack ::", "::", End::Held, true, ListenerOwner::Process, 1, 1},
        {"queued at another's listener", "127.0.0.1", End::Queued, false, ListenerOwner::Other, 1, 0},
        {"held by another: looked at once more", "127.0.0.1", End::Held, false, ListenerOwner::Other, 2, 0},
        {"closed by the server", "127.0.0.1", End::Closed, true, ListenerOwner::Nobody, 1, 1},
    };
    for (const auto fault : {SocketLookupFault::Refused, SocketLookupFault::NoHandler}) {
        SocketLookupFaults faults(fault, 20'000);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const UniqueFd listener = listen_on(c.address, 0);
            ASSERT_TRUE(listener) << std::strerror(errno);
            const std::uint16_t server_port = port_of(listener);
            UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(server_port);
            ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            UniqueFd accepted;
            if (c.end != End::Queued) accepted = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (c.end == End::Closed) accepted.reset();

            faults.reset_reads();
            EXPECT_EQ(loopback_connection_owner(server_port, port_of(client), c.own ? ::getpid() : other.pid()),
                      c.owner);
            EXPECT_EQ(faults.tcp_reads(), c.tcp_reads);
            EXPECT_EQ(faults.tcp6_reads(), c.tcp6_reads);
        }
        // Who listens on a port: each table once.
        const UniqueFd listener = listen_on("127.0.0.1", 0);
        faults.reset_reads();
        EXPECT_EQ(loopback_listener_owner(port_of(listener), ::getpid()), ListenerOwner::Process);
        EXPECT_EQ(faults.tcp_reads(), 1u);
        EXPECT_EQ(faults.tcp6_reads(), 1u);
    }
}
