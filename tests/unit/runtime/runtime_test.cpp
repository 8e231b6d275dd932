/*
 * Exercises how a runtime hands values, failures and shutdown back to the code that started work
 * on it. Each test builds its own Runtime, starts tasks or plain functions on it, and reads the
 * outcome through a return value, a promise or the error hook. The small coroutines sleep 1ms
 * first, so their results arrive after a real suspension rather than straight from the first run.
 * Futures are waited on with a 5s bound, so a result that never comes shows as a failed check
 * instead of an endless wait.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/eventually.hpp"
#include "runtime/cancelled.hpp"
#include "runtime/sleep.hpp"
#include "runtime/with_timeout.hpp"
#include "util/error.hpp"

using namespace std::chrono_literals;
using velquor::runtime::CancelToken;
using velquor::runtime::Runtime;
using velquor::runtime::RuntimeOptions;
using velquor::runtime::Task;
namespace rt_ = velquor::runtime;

namespace {

using Clock = std::chrono::steady_clock;

Task<int> forty_two() {
    co_await rt_::sleep(1ms);
    co_return 42;
}

// The text is taken by value so that the coroutine frame owns it; a reference could dangle once
// the sleep suspends and the caller's temporary is gone.
Task<void> fail_with(std::string text) {
    co_await rt_::sleep(1ms);
    throw std::runtime_error(text);
}

// Collects what the runtime reports about failed spawned work.
struct ReportedErrors {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::promise<void> first;
    bool signalled = false;

    // The hook captures this, so the object must outlive the Runtime that gets these options.
    // Declaring it before the Runtime gives that order, since locals are destroyed in reverse.
    RuntimeOptions options() {
        return {.on_task_error = [this](std::exception_ptr e) {
            std::lock_guard lock(mutex);
            texts.push_back(velquor::describe(e));
            // A promise takes one value and throws std::future_error on a second set_value, so
            // only the first report signals; later ones just add their text.
            if (!signalled) {
                signalled = true;
                first.set_value();
            }
        }};
    }
};

TEST(Runtime, BlockOnGivesTheValueOrRethrows) {
    Runtime rt;
    EXPECT_EQ(rt.block_on(forty_two()), 42);
    EXPECT_THROW(rt.block_on(fail_with("broken")), std::runtime_error);
    // A callable returning a task keeps its captures for the task's life.
    auto text = std::make_shared<std::string>("kept");
    EXPECT_EQ(rt.block_on([text]() -> Task<std::string> {
        co_await rt_::sleep(1ms);
        co_return *text;
    }),
              "kept");
}

TEST(Runtime, BlockOnRefusesToRunOnAnIoThread) {
    Runtime rt;
    std::promise<std::string> outcome;
    // Blocking here would hold a thread that the awaited task may need in order to finish, so
    // block_on has to throw instead. The promise carries the message out to the test thread.
    rt.spawn([&] {
        try {
            rt.block_on(forty_two());
            outcome.set_value("no error");
        } catch (const velquor::Error& e) {
            outcome.set_value(e.context());
        }
    });
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_NE(f.get().find("runtime thread"), std::string::npos);
}

TEST(Runtime, SpawnedFailuresGoToTheHookAndTheRuntimeKeepsRunning) {
    ReportedErrors errors;
    Runtime rt(errors.options());
    rt.spawn(fail_with("task failed"));
    ASSERT_EQ(errors.first.get_future().wait_for(5s), std::future_status::ready);
    // Spawned only after the first failure was reported, so these two failures and the block_on
    // below show that the runtime outlives an error.
    rt.spawn([] { throw std::runtime_error("function failed"); });
    rt.spawn([]() -> Task<> {
        co_await rt_::sleep(1ms);
        throw velquor::Error("lambda task failed");
    });
    EXPECT_EQ(rt.block_on(forty_two()), 42);
    (void)velquor::testing::eventually(
        [&] {
            std::lock_guard lock(errors.mutex);
            return errors.texts.size() == 3;
        },
        5s);
    std::lock_guard lock(errors.mutex);
    ASSERT_EQ(errors.texts.size(), 3u);
    // "task failed" is always reported first, but the other two can finish in either order, so
    // sort before comparing.
    std::sort(errors.texts.begin(), errors.texts.end());
    EXPECT_EQ(errors.texts, (std::vector<std::string>{"function failed", "lambda task failed", "task failed"}));
}

TEST(Runtime, SpawnKeepsTheCapturesOfACallableAlive) {
    Runtime rt;
    std::promise<std::string> seen;
    {
        auto text = std::make_shared<std::string>("still here");
        // text is copied into the closure, which becomes the string's only owner when the block
        // ends. seen may be a reference because the test waits for its future.
        rt.spawn([text, &seen]() -> Task<> {
            co_await rt_::sleep(10ms);  // the spawning scope is gone by now
            seen.set_value(*text);
        });
    }
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "still here");
}

TEST(Runtime, SpawnBlockingRunsOffTheIoThreadsAndReturnsTheValue) {
    Runtime rt;
    auto task = [&]() -> Task<bool> {
        auto job = [&] { return rt.on_io_thread(); };
        auto on_io = co_await rt.spawn_blocking(std::move(job));
        co_return on_io;
    };
    EXPECT_FALSE(rt.block_on(task()));
}

TEST(Runtime, SpawnBlockingPropagatesExceptionsToTheAwaiter) {
    Runtime rt;
    auto task = [&]() -> Task<std::string> {
        // The return type is spelled out because a lambda that only throws would deduce void, and
        // void jobs are the second half of this test.
        auto job = []() -> std::string { throw velquor::Error("disk on fire"); };
        auto text = co_await rt.spawn_blocking(std::move(job));
        co_return text;
    };
    try {
        rt.block_on(task());
        FAIL() << "no exception";
    } catch (const velquor::Error& e) {
        EXPECT_EQ(e.context(), "disk on fire");
    }
    auto void_task = [&]() -> Task<> {
        auto job = [] { throw std::runtime_error("void job failed"); };
        co_await rt.spawn_blocking(std::move(job));
    };
    EXPECT_THROW(rt.block_on(void_task()), std::runtime_error);
}

TEST(Runtime, SpawnBlockingHearsTheAwaitersCancellationThroughItsToken) {
    Runtime rt;
    std::atomic<bool> job_saw_cancel{false};
    auto task = [&]() -> Task<bool> {
        auto job = [&](const CancelToken& token) {
            // A job that only stops when told to.
            while (!token.is_cancelled()) std::this_thread::sleep_for(1ms);
            job_saw_cancel = true;
            return 7;
        };
        // The job never ends by itself: after 20ms the time limit cancels the wait, and that must
        // reach the job's token to end its loop.
        auto r = co_await rt_::with_timeout(rt.spawn_blocking(std::move(job)), 20ms);
        co_return r.has_value();
    };
    auto finished_in_time = rt.block_on_for(task(), 5s);
    ASSERT_TRUE(finished_in_time.has_value());
    // Read without polling, so the job must have stored the flag by the time the task finished.
    EXPECT_TRUE(job_saw_cancel.load());
}

// Parameters, not lambda captures: the task outlives the test's lambdas.
Task<void> wait_for_blocked_job(Runtime& rt, std::shared_future<void> release) {
    // The job holds its own copy of the shared future, and blocks its pool thread until the
    // matching promise is set.
    auto job = [release] { release.wait(); };
    co_await rt.spawn_blocking(std::move(job));
}

TEST(Runtime, BlockOnForReturnsAtItsDeadlineWhileTheTaskHangs) {
    Runtime rt;
    CancelToken never;
    std::promise<void> release_job;
    auto release = release_job.get_future().share();
    struct Case {
        const char* name;
        std::function<Task<void>()> make;
    };
    std::vector<Case> cases = {
        {"awaiting a token nobody cancels", [&] { return rt_::cancelled(never); }},
        {"awaiting a blocking job that blocks", [&] { return wait_for_blocked_job(rt, release); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = Clock::now();
        // EXPECT rather than ASSERT, so a failing case does not leave the test before the blocked
        // job is released below.
        EXPECT_FALSE(rt.block_on_for(c.make(), 100ms));
        auto waited = Clock::now() - start;
        EXPECT_GE(waited, 100ms);
        EXPECT_LT(waited, 5s);
    }
    release_job.set_value();  // lets shutdown join the pool
}

TEST(Runtime, BlockOnForReportsAFinishedTask) {
    Runtime rt;
    EXPECT_TRUE(rt.block_on_for(rt_::sleep(1ms), 5s));
    EXPECT_EQ(rt.block_on_for(forty_two(), 5s), std::optional<int>(42));
    EXPECT_THROW(rt.block_on_for(fail_with("late failure"), 5s), std::runtime_error);
}

TEST(Runtime, BlockOnThrowsWhenShutdownDropsTheTask) {
    Runtime rt;
    CancelToken never;
    std::promise<std::string> outcome;
    // block_on holds its caller, so it needs a thread of its own while the test thread calls
    // shutdown.
    std::thread waiter([&] {
        try {
            rt.block_on(rt_::cancelled(never));
            outcome.set_value("returned");
        } catch (const velquor::Error& e) {
            outcome.set_value(e.context());
        }
    });
    // Gives the waiter time to enter block_on, so that shutdown meets a task already pending.
    std::this_thread::sleep_for(50ms);
    rt.shutdown();
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_NE(f.get().find("runtime shut down"), std::string::npos);
    waiter.join();
    // After shutdown nothing new starts, and nothing crashes.
    EXPECT_FALSE(rt.block_on_for(forty_two(), 10ms).has_value());
    // Spawning on a stopped runtime is dropped quietly, whereas make_strand reports it by
    // throwing.
    rt.spawn(forty_two());
    EXPECT_THROW(rt.make_strand(), velquor::Error);
}

}  // namespace
