/*
 * Follows one descriptor's ownership through closing, dropping, resetting, releasing and moving.
 * The tests keep the raw number beside the object and ask the kernel whether it is still open, so
 * they do not rest on the object's own word.
 */
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

using velquor::UniqueFd;

namespace {

// F_GETFD changes nothing and fails on a closed number. Ask before anything else is opened: the
// kernel hands out the lowest free number, so a closed one may soon be open again for another
// file.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(UniqueFd, CloseReportsAndEmpties) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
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
    // The object takes the released number back, so the move and the reset after it have a
    // descriptor to pass on and close.
    fd.reset(raw);
    UniqueFd moved(std::move(fd));
    EXPECT_EQ(moved.get(), raw);
    moved.reset();
    EXPECT_FALSE(is_open(raw));
}

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>,
              "a copy would close the descriptor twice");
static_assert(std::is_nothrow_move_constructible_v<UniqueFd> && std::is_nothrow_move_assignable_v<UniqueFd>);

TEST(UniqueFd, MoveAssignmentClosesWhatWasHeldAndMovesOwnership) {
    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd second(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int first_raw = first.get();
    const int second_raw = second.get();

    first = std::move(second);
    EXPECT_FALSE(is_open(first_raw)) << "the descriptor assigned over is closed";
    EXPECT_EQ(first.get(), second_raw);
    EXPECT_FALSE(second);

    // Both names stand for one object, so an assignment that closed the held descriptor first
    // would lose the one it is to keep.
    UniqueFd& same = first;
    first = std::move(same);
    EXPECT_EQ(first.get(), second_raw) << "moving onto itself keeps the descriptor open";
    EXPECT_TRUE(is_open(second_raw));
}
