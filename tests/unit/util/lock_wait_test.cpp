// The bounded wait for a lock another instance holds.
#include "util/lock_wait.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include "fixtures/eventually.hpp"
#include "fixtures/lock_holder.hpp"
#include "fixtures/returns_within.hpp"
#include "fixtures/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::LockHolder;

UniqueFd open_rw(const std::filesystem::path& file) {
    return UniqueFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

// A free lock is taken without a wait; one held, by a running or a stopped
// holder, is given up at the bound with EWOULDBLOCK; one let go during the
// wait is taken then.
TEST(LockWait, GivesUpAtTheBoundAndTakesWhatIsLetGoMeanwhile) {
    velquor::testing::TempDir dir;
    const auto file = dir / "x.lock";
    {
        const UniqueFd fd = open_rw(file);
        const std::uint64_t waits = lock_waits_begun();
        EXPECT_EQ(flock_within(fd.get(), 0ms), 0);
        EXPECT_EQ(lock_waits_begun(), waits) << "a free lock is no wait";
    }
    for (const LockHolder::Kind kind : {LockHolder::Running, LockHolder::Frozen}) {
        SCOPED_TRACE(kind == LockHolder::Frozen ? "frozen" : "running");
        std::optional<LockHolder> other(std::in_place, file, kind);
        const UniqueFd fd = open_rw(file);
        EXPECT_FALSE(try_flock(fd.get()));
        EXPECT_EQ(errno, EWOULDBLOCK);
        const auto given_up = velquor::testing::returns_within([raw = fd.get()] {
            const int rc = flock_within(raw, 30ms);
            return std::pair{rc, errno};
        });
        ASSERT_TRUE(given_up) << "the wait was not bounded";
        EXPECT_EQ(*given_up, (std::pair{-1, EWOULDBLOCK}));

        const std::uint64_t waits = lock_waits_begun();
        auto waiting = std::async(std::launch::async, [&] { return flock_within(fd.get(), 20s); });
        ASSERT_TRUE(velquor::testing::eventually([&] { return lock_waits_begun() > waits; }));
        other.reset();
        ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), 0);
        const UniqueFd third = open_rw(file);
        EXPECT_FALSE(try_flock(third.get())) << "held by the waiter";
    }
}

}  // namespace
