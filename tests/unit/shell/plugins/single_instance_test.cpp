/*
 * Checks how launches of the app agree on one running instance through a Unix socket. The first
 * claim on a path becomes the primary and listens; a later claim connects, sends its arguments and
 * working folder, and waits until the primary accepts them, after which it is the secondary. The
 * tests also cover what claim finds at the path beforehand: a stale socket is replaced, while an
 * ordinary file makes it throw. Each test uses its own temporary folder, so the sockets do not
 * meet.
 */
#include "shell/plugins/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <future>

#include "fixtures/temp_dir.hpp"
#include "util/error.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using shell::plugins::SecondLaunch;
using shell::plugins::SingleInstance;

// Waits up to ms milliseconds for something to happen on the descriptor; 0 just asks and returns.
// On a listening socket, readable means that a connection is waiting to be accepted.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirstAndEnds) {
    TempDir run;
    const fs::path socket = run / "app.sock";
    SingleInstance first = SingleInstance::claim(socket, {{"velquor"}, "/"});
    ASSERT_EQ(first.role(), SingleInstance::Role::Primary);
    EXPECT_FALSE(readable(first.listen_fd(), 0));

    // The second side waits for the first's answer, so it runs beside it.
    auto second = std::async(std::launch::async, [&] {
        return SingleInstance::claim(socket, {{"velquor", "--flag", "a b"}, "/home/x"}).role();
    });
    // Waiting for the connection first matters, because accept returns empty at once when nobody
    // is there yet.
    ASSERT_TRUE(readable(first.listen_fd(), 10000));
    auto launch = first.accept();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, (std::vector<std::string>{"velquor", "--flag", "a b"}));
    EXPECT_EQ(launch->cwd, "/home/x");
    // The second claim can return now that accept has answered it; asking for its result earlier
    // would block this thread for good.
    EXPECT_EQ(second.get(), SingleInstance::Role::Secondary);
    // Nothing else is waiting: accept does not block.
    EXPECT_FALSE(first.accept());
}

TEST(SingleInstance, ASocketLeftByAnEndedRunIsTakenOver) {
    TempDir run;
    const fs::path socket = run / "app.sock";
    {
        // The inner scope ends the first instance before the path is looked at again.
        SingleInstance first = SingleInstance::claim(socket, {});
        ASSERT_EQ(first.role(), SingleInstance::Role::Primary);
    }
    EXPECT_FALSE(fs::exists(socket));  // an orderly end removes it

    // A crashed run leaves the socket file without a listener.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure was zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    // bind creates the socket file and close does not remove it, which leaves the same trace as a
    // crash.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socket));
    EXPECT_EQ(SingleInstance::claim(socket, {}).role(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, SomethingElseAtTheSocketPathIsNotRemoved) {
    TempDir run;
    write_file(run / "app.sock", "not a socket");
    // The claim fails with an error instead of clearing the path, and the file's content is
    // compared afterwards to show it was left alone.
    EXPECT_THROW(SingleInstance::claim(run / "app.sock", {}), Error);
    EXPECT_EQ(read_file(run / "app.sock"), "not a socket");
}

TEST(SingleInstance, APeerThatSendsNothingReadableIsIgnored) {
    TempDir run;
    SingleInstance first = SingleInstance::claim(run / "app.sock", {});
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (run / "app.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A complete line, but not JSON. The bad message gives the same empty result as no connection
    // at all, and accept does not throw.
    ASSERT_GT(::write(fd, "not json\n", 9), 0);
    ASSERT_TRUE(readable(first.listen_fd(), 5000));
    EXPECT_FALSE(first.accept());
    ::close(fd);
}

TEST(SingleInstance, TheSocketLivesInTheRuntimeFolder) {
    TempDir run;
    // HOME is set as well, to a folder that does not exist, to show that the runtime folder
    // decides.
    auto env = platform::fixed_environment({{"XDG_RUNTIME_DIR", run.path().string()}, {"HOME", "/nonexistent"}});
    EXPECT_EQ(shell::plugins::single_instance_socket(env, "app.velquor.desk"), run / "app.velquor.desk.sock");
}

}  // namespace
}  // namespace velquor::testing
