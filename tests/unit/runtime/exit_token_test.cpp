// The exit reaches every blocking job, and long transfers cannot take the
// blocking pool's threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fixtures/eventually.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using velquor::runtime::CancelToken;
using velquor::runtime::Runtime;
using velquor::runtime::Task;

// Waits for the job's token, at most `limit`; true when it was cancelled.
bool wait_cancelled(const CancelToken& token, std::chrono::milliseconds limit) {
    std::mutex m;
    std::condition_variable cv;
    bool heard = false;
    // On a token already cancelled, the callback runs within this call and takes the mutex itself,
    // so the mutex must not be held yet. The wait below then finds heard set and returns at once.
    auto id = token.on_cancel([&] {
        std::lock_guard lock(m);
        heard = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    const bool got = cv.wait_for(lock, limit, [&] { return heard; });
    // Released before unregistering, which waits for a running callback: that callback may itself
    // be waiting for this mutex, and the two would block each other.
    lock.unlock();
    // Needed after a timeout too, since the callback refers to locals that end with this function.
    token.unregister(id);
    return got;
}

TEST(ExitToken, CancelsRunningJobsOfBothPoolsAndJobsStartedAfterIt) {
    Runtime rt({.io_threads = 1, .blocking_threads = 2, .transfer_threads = 2});
    std::atomic<int> started{0};
    auto hang_blocking = [&]() -> Task<bool> {
        auto job = [&](const CancelToken& t) {
            ++started;
            return wait_cancelled(t, 30s);
        };
        co_return co_await rt.spawn_blocking(std::move(job));
    };
    auto hang_transfer = [&]() -> Task<bool> {
        auto job = [&](const CancelToken& t) {
            ++started;
            return wait_cancelled(t, 30s);
        };
        co_return co_await rt.spawn_transfer(std::move(job));
    };
    std::atomic<int> heard{0};
    // The result adds 1 if the job heard the cancel and 0 if its 30 s ran out, so a total of 2
    // means both pools were reached.
    rt.spawn([&]() -> Task<> { heard += co_await hang_blocking(); });
    rt.spawn([&]() -> Task<> { heard += co_await hang_transfer(); });
    (void)velquor::testing::eventually([&] { return started >= 2; }, 10s);
    // Both jobs must be running before the exit begins, or the test would only cover jobs started
    // after it.
    ASSERT_EQ(started, 2);

    EXPECT_FALSE(rt.exit_token().is_cancelled());
    rt.begin_exit();
    (void)velquor::testing::eventually([&] { return heard >= 2; }, 10s);
    EXPECT_EQ(heard, 2);
    EXPECT_TRUE(rt.exit_token().is_cancelled());
    // A job that starts once the exit has begun gets a cancelled token.
    EXPECT_TRUE(rt.block_on(hang_blocking()));
}

TEST(ExitToken, TransfersThatHangLeaveTheBlockingPoolFree) {
    // Three hanging jobs fill the three transfer threads. The blocking pool has a single thread,
    // so one transfer straying onto it would be enough to hold up the quick job.
    Runtime rt({.io_threads = 1, .blocking_threads = 1, .transfer_threads = 3});
    std::atomic<int> hanging{0};
    for (int i = 0; i < 3; ++i) {
        rt.spawn([&]() -> Task<> {
            auto job = [&](const CancelToken& t) {
                ++hanging;
                (void)wait_cancelled(t, 60s);
            };
            co_await rt.spawn_transfer(std::move(job));
        });
    }
    (void)velquor::testing::eventually([&] { return hanging >= 3; }, 10s);
    ASSERT_EQ(hanging, 3);
    auto quick = [&]() -> Task<int> {
        auto job = [] { return 7; };
        co_return co_await rt.spawn_blocking(std::move(job));
    };
    // The 20 s limit is shorter than the 60 s the transfers hang, so the quick job cannot pass
    // merely by outlasting them.
    EXPECT_EQ(rt.block_on_for(quick(), 20s), 7);
    // Shutdown cancels the hanging transfers instead of waiting out their minute.
    rt.shutdown();
}

}  // namespace
