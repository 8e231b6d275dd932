// The bounded wait for a lock another instance holds.
#include "util/lock_wait.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <future>
#include <optional>
#include <thread>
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

// A holder that lets go for a tenth of a millisecond between holds of two,
// as another instance writing back to back does: the lock goes to the
// waiter at one of those moments, every time, long before the bound. (A
// wait that looks now and then instead of queueing misses them.)
TEST(LockWait, AHolderLettingGoForAMomentHandsTheLockToTheWaiter) {
    velquor::testing::TempDir dir;
    const auto file = dir / "x.lock";
    std::atomic<bool> stop{false};
    std::atomic<int> holds{0};
    std::thread holder([&] {
        const UniqueFd fd = open_rw(file);
        while (!stop) {
            ASSERT_EQ(::flock(fd.get(), LOCK_EX), 0);
            ++holds;
            std::this_thread::sleep_for(2ms);
            ::flock(fd.get(), LOCK_UN);
            std::this_thread::sleep_for(100us);
        }
    });
    ASSERT_TRUE(velquor::testing::eventually([&] { return holds > 0; }));
    const UniqueFd fd = open_rw(file);
    int refused = 0;
    constexpr int kWaits = 30;
    for (int i = 0; i < kWaits; ++i) {
        if (flock_within(fd.get(), 300ms) != 0) {
            ++refused;
            continue;
        }
        ::flock(fd.get(), LOCK_UN);
        const int before = holds;
        // The holder's turn before the next wait, so each wait meets it.
        ASSERT_TRUE(velquor::testing::eventually([&] { return holds > before; }));
    }
    stop = true;
    holder.join();
    EXPECT_EQ(refused, 0) << "of " << kWaits << " waits";
}

// A watched wait goes on past the bound while the holder is seen making
// progress and ends at the first look from the bound on that sees none, or
// at the longest wait's last look, however busy the holder is. The holder
// is first looked at half a bound in, then every half bound; what each look
// finds is stepped by hand, and the verdict goes by the looks, so how late
// a loaded machine makes them changes no count.
TEST(LockWait, AWatchedWaitGoesOnWhileTheHolderMakesProgress) {
    struct CountedWatch : HolderWatch {
        int busy_looks;  // after the first, which only takes note
        int looks = 0;
        explicit CountedWatch(int busy) : busy_looks(busy) {}
        bool progressed() noexcept override { return looks++ != 0 && looks <= busy_looks + 1; }
    };
    velquor::testing::TempDir dir;
    const auto file = dir / "x.lock";
    const LockHolder other(file, LockHolder::Running);
    const UniqueFd fd = open_rw(file);
    constexpr int kAlways = 1000;
    static_assert(kLooksInLongestWait == 2 * kLongestWaitInBounds);
    struct Row {
        int busy_looks;
        int looks;  // before the wait gives up
    };
    for (const Row row : {Row{0, 2}, Row{3, 5}, Row{kLooksInLongestWait - 3, kLooksInLongestWait - 1},
                          Row{kLooksInLongestWait - 2, kLooksInLongestWait}, Row{kAlways, kLooksInLongestWait}}) {
        SCOPED_TRACE(row.busy_looks);
        CountedWatch watch(row.busy_looks);
        EXPECT_EQ(flock_within(fd.get(), 4ms, &watch), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_EQ(watch.looks, row.looks);
    }
}

}  // namespace
