/*
 * Follows real descriptors on /dev/null through closing, scope exit, release, reset and move,
 * asking the kernel after these steps whether the number is still open.
 */
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

using velquor::platform::UniqueFd;

namespace {

// F_GETFD fails on a closed number, but a later open may reuse that number, so ask before opening
// another file.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(UniqueFd, CloseReportsAndEmpties) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Kept aside because get() gives -1 once the descriptor is closed.
    const int raw = fd.get();
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd);
    EXPECT_EQ(fd.get(), -1);
    EXPECT_FALSE(is_open(raw));

    // Nothing held: the failure is reported, not hidden.
    errno = 0;
    EXPECT_EQ(fd.close(), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(UniqueFd, DropResetAndReleaseOwnership) {
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.get();
        ASSERT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw)) << "closed when dropped";

    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = fd.release();
    EXPECT_FALSE(fd);
    EXPECT_TRUE(is_open(raw)) << "released, not closed";
    // Hands the released number back, so the moved-to owner below closes it.
    fd.reset(raw);
    UniqueFd moved(std::move(fd));
    EXPECT_EQ(moved.get(), raw);
    moved.reset();
    EXPECT_FALSE(is_open(raw));
}
