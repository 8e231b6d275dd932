#pragma once
// The asynchronous runtime: one I/O context run by a few threads (tasks,
// timers, pipe and pty I/O) and a separate pool for blocking work (curl
// transfers, file I/O, hashing, extraction, lab serving).
//
// The app owns one Runtime and passes it by reference to whatever needs it;
// there is no global instance.
//
//   Runtime rt;                                    // or Runtime rt({.io_threads = 1});
//   rt.spawn([&rt, path]() -> Task<> {             // fire and forget; a throw is
//       co_await sleep(100ms);                     // logged, never a crash
//       auto job = [path] { return sha256_file(path); };
//       auto digest = co_await rt.spawn_blocking(std::move(job));
//   });
//   int n = rt.block_on(count_items());            // headless door, tests
//   bool done = rt.block_on_for(server.stop("app exit"), 5s);   // bounded exit wait
//   rt.shutdown();                                 // or let the destructor do it
//
// Threads start with the first work for them: the I/O threads with the
// first task or the first use of the context, each pool's with its first
// job. A thread that cannot be made fails that start ("unable to create the
// runtime's threads"), not the constructor.
//
// Each task started here (spawn, block_on, block_on_for) runs on its own
// strand: a task's steps never run in parallel with each other, different
// tasks do. Awaitables started inside a task share its strand; so do I/O
// objects built on `co_await asio::this_coro::executor`. Start tasks through
// the runtime or on a strand; the waits here rely on that.
//
// Lifetimes:
// - Pass spawn a callable that returns the task, not a task made from a
//   lambda temporary: `rt.spawn([x]() -> Task<> {...})` keeps the captures
//   alive for the task's life; `rt.spawn([x]() -> Task<> {...}())` does not.
//   A coroutine lambda's captures live in the lambda object, so the same
//   holds for any task that may outlive the lambda it came from.
// - Executors (make_strand, this_coro::executor) and I/O objects on them
//   must not outlive the runtime.
// - See runtime/task.hpp for a GCC 12 fault with lambdas inside co_await.
//
// Shutdown first cancels the exit token (every blocking job's token hears
// it), stops the I/O threads, lets running blocking jobs finish (queued ones
// are dropped), then destroys every task still pending, running the
// destructors of their locals. So shut the runtime down before destroying
// the objects its tasks still use, and make long blocking jobs watch the
// token they are given (or exit_token()).
//
// Long network transfers go to a pool of their own (spawn_transfer), so a
// few stalled downloads never hold up the short jobs of the blocking pool.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "runtime/cancel_token.hpp"
#include "runtime/detail/block_on.hpp"
#include "runtime/detail/blocking.hpp"
#include "runtime/task.hpp"

namespace velquor::runtime {

struct RuntimeOptions {
    std::size_t io_threads = 2;
    std::size_t blocking_threads = 8;
    std::size_t transfer_threads = 8;
    // Receives what a spawned task or function threw. Default: logged at
    // error level under the target "app_lib::runtime".
    std::function<void(std::exception_ptr)> on_task_error;
};

class Runtime {
public:
    using Executor = asio::any_io_executor;

    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A new strand on the I/O context, for work that must not run in
    // parallel with itself. Throws velquor::Error after shutdown. Like every
    // executor of this runtime, it must not outlive the runtime.
    Executor make_strand();
    // The context itself, for I/O objects that need one.
    asio::io_context& io_context();
    // True on one of this runtime's I/O threads.
    bool on_io_thread() const noexcept;

    // Starts a task (or a callable returning one, or a plain void()
    // function) and forgets it. Whatever it throws goes to on_task_error.
    // After shutdown has begun, does nothing.
    template <typename T>
    void spawn(Task<T> task);
    template <typename F>
        requires std::is_invocable_v<F&>
    void spawn(F f);

    // Runs f on the blocking pool and resumes with its result; what f throws
    // is rethrown here. f may take a `const CancelToken&`: it is cancelled
    // when the awaiting task is cancelled (with_timeout, operator||). The
    // awaiting task resumes only after f has returned, so f may safely refer
    // to the task's locals.
    //
    //   auto job = [&path](const CancelToken& stop) { return download(path, stop); };
    //   auto bytes = co_await rt.spawn_blocking(std::move(job));
    //
    // The token is also cancelled when the exit begins (exit_token()).
    template <typename F>
    auto spawn_blocking(F f) -> Task<detail::blocking_result_t<F>>;
    // As spawn_blocking, on the transfer pool: for jobs that wait on the
    // network for long (downloads), so they cannot take every thread of the
    // blocking pool.
    template <typename F>
    auto spawn_transfer(F f) -> Task<detail::blocking_result_t<F>>;

    // Cancelled when the exit begins (begin_exit(), or shutdown()). Blocking
    // work that does not get a token from spawn_blocking watches this one.
    const CancelToken& exit_token() const noexcept { return exit_; }
    void begin_exit() const { exit_.cancel(); }

    // Runs the task to completion from a thread that is not one of this
    // runtime's I/O threads and returns its result (or rethrows). Throws
    // velquor::Error when called on an I/O thread (it would deadlock) or when
    // the runtime shuts down before the task ends.
    template <typename T>
    T block_on(Task<T> task);
    template <typename F>
        requires std::is_invocable_v<F&>
    auto block_on(F f);

    // As block_on(), but returns once `limit` has passed even if the task
    // still runs (it is left running). Task<void>: true when it finished;
    // Task<T>: the value, or nullopt. A task that finished by throwing
    // rethrows here.
    template <typename T>
    detail::block_on_for_result_t<T> block_on_for(Task<T> task, std::chrono::steady_clock::duration limit);

    // Orderly stop: see the header comment. Idempotent; must not be called
    // from inside a task or blocking job of this runtime.
    void shutdown();

private:
    void report(std::exception_ptr error) const noexcept;
    // Calls start(new strand) unless shutdown has begun; shutdown waits for
    // a start in progress, so what it queues is reliably cleaned up.
    template <typename Start>
    bool start_on_new_strand(Start&& start);
    asio::thread_pool::executor_type blocking_executor();
    asio::thread_pool::executor_type transfer_executor();
    template <typename F>
    auto run_on_pool(asio::thread_pool::executor_type pool, F f) -> Task<detail::blocking_result_t<F>>;
    void stop_threads() noexcept;
    void ensure_not_on_io_thread(const char* what) const;
    template <typename T>
    bool start_blocked(Task<T> task, std::shared_ptr<detail::BlockState<T>> state);
    void run_io_thread();
    // Starts the I/O threads on the first call; throws velquor::Error when
    // none can be made.
    void start_io_threads();

    RuntimeOptions options_;
    std::shared_mutex start_mutex_;
    bool stopping_ = false;  // guarded by start_mutex_
    std::optional<asio::io_context> io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::optional<asio::thread_pool> blocking_;
    std::optional<asio::thread_pool> transfers_;
    CancelToken exit_;
    std::vector<std::thread> threads_;  // I/O, blocking and transfer threads
    std::size_t missing_io_threads_ = 0;  // guarded by the thread-start lock
    std::atomic<bool> io_started_{false};
};

}  // namespace velquor::runtime

#include "runtime/detail/runtime_templates.hpp"
