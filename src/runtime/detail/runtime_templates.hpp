/*
 * Starts tasks and plain functions on the I/O threads, sends blocking callables to a pool, and
 * lets an outside thread wait for a task. Work for the I/O context passes through
 * start_on_new_strand, which refuses it once shutdown has begun. Blocking jobs go through
 * run_on_pool, which parks the awaiting coroutine until the job has stored its outcome. The
 * block_on functions share a BlockState with the task they start and wait on that.
 */
#pragma once
// Member templates of Runtime; included by runtime/runtime.hpp only.
#include <type_traits>
#include <utility>

#include "runtime/detail/park.hpp"

namespace velquor::runtime {

namespace detail {

template <typename T>
struct is_task : std::false_type {};
template <typename T>
struct is_task<Task<T>> : std::true_type {
    using value_type = T;
};

template <typename T>
Task<void> discard_value(Task<T> task) {
    (void)co_await std::move(task);
}

// The callable is a parameter, so it lives in the frame for the task's life.
template <typename F>
Task<void> run_callable(F f) {
    (void)co_await f();
}

}  // namespace detail

template <typename Start>
bool Runtime::start_on_new_strand(Start&& start) {
    // Held shared through start(), so starts can overlap while shutdown(), which locks
    // exclusively, cannot set stopping_ in the middle of one.
    std::shared_lock lock(start_mutex_);
    if (stopping_) return false;
    start_io_threads();
    start(Executor(asio::make_strand(*io_)));
    return true;
}

template <typename T>
void Runtime::spawn(Task<T> task) {
    auto on_done = [this](std::exception_ptr e) {
        if (e) report(e);
    };
    // The result is ignored: a task spawned after shutdown began is destroyed without running and
    // without a report.
    start_on_new_strand([&](const Executor& ex) {
        if constexpr (std::is_void_v<T>)
            asio::co_spawn(ex, std::move(task), std::move(on_done));
        else
            asio::co_spawn(ex, detail::discard_value(std::move(task)), std::move(on_done));
    });
}

template <typename F>
    requires std::is_invocable_v<F&>
void Runtime::spawn(F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (detail::is_task<R>::value) {
        spawn(detail::run_callable(std::move(f)));
    } else {
        static_assert(std::is_void_v<R>, "spawn takes a task, a callable returning one, or a void() function");
        start_on_new_strand([&](const Executor& ex) {
            asio::post(ex, [this, f = std::move(f)]() mutable {
                try {
                    f();
                } catch (...) {
                    report(std::current_exception());
                }
            });
        });
    }
}

template <typename F>
auto Runtime::spawn_blocking(F f) -> Task<detail::blocking_result_t<F>> {
    // Not a coroutine itself, so pool threads are started, and a failure to start them thrown, at
    // the call rather than at the await.
    return run_on_pool(blocking_executor(), std::move(f));
}

template <typename F>
auto Runtime::spawn_transfer(F f) -> Task<detail::blocking_result_t<F>> {
    return run_on_pool(transfer_executor(), std::move(f));
}

template <typename F>
auto Runtime::run_on_pool(asio::thread_pool::executor_type pool, F f) -> Task<detail::blocking_result_t<F>> {
    using R = detail::blocking_result_t<F>;
    auto outcome = std::make_shared<detail::BlockingOutcome<R>>();
    CancelToken token;
    // Named, not temporaries in the co_await: see the note in runtime/task.hpp.
    auto arm = [&](std::shared_ptr<detail::Waiter> waiter) {
        asio::post(pool, [outcome, waiter, token, exit = exit_, f = std::move(f)]() mutable {
            // The exit cancels every running job's token.
            const auto at_exit = exit.on_cancel([token] { token.cancel(); });
            // The outcome must be filled before the wake, because the task may read it as soon as
            // it resumes.
            outcome->run(f, token);
            exit.unregister(at_exit);
            waiter->wake();
        });
    };
    std::function<void()> on_cancel = [token] { token.cancel(); };
    // The returned code is ignored: with on_cancel given, a cancellation request only cancels the
    // job's token, and the wait lasts until the job wakes the waiter.
    co_await detail::park(arm, std::move(on_cancel));
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (std::is_void_v<R>)
        co_return;
    else
        co_return std::move(*outcome->value);
}

template <typename T>
bool Runtime::start_blocked(Task<T> task, std::shared_ptr<detail::BlockState<T>> state) {
    // No executor may stay in this frame: the waiting thread may still be
    // here after shutdown has destroyed the context.
    return start_on_new_strand([&](const Executor& ex) {
        asio::co_spawn(ex, detail::run_into(std::move(task), state), detail::BlockCompletion<T>(state));
    });
}

template <typename T>
T Runtime::block_on(Task<T> task) {
    ensure_not_on_io_thread("block_on");
    auto state = std::make_shared<detail::BlockState<T>>();
    if (!start_blocked(std::move(task), state)) detail::throw_task_dropped();
    state->wait(std::nullopt);
    return state->take();
}

template <typename F>
    requires std::is_invocable_v<F&>
auto Runtime::block_on(F f) {
    using R = std::invoke_result_t<F&>;
    static_assert(detail::is_task<R>::value, "block_on takes a task or a callable returning one");
    // The callable outlives the task: it sits in this frame until the end.
    return block_on(f());
}

template <typename T>
detail::block_on_for_result_t<T> Runtime::block_on_for(Task<T> task, std::chrono::steady_clock::duration limit) {
    ensure_not_on_io_thread("block_on_for");
    // Taken before the start, so making threads counts against the limit. With a limit of 100 ms
    // and a task of 300 ms, the caller gets false or an empty optional after about 100 ms, while
    // the task runs on and finishes into the shared state.
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto state = std::make_shared<detail::BlockState<T>>();
    if (!start_blocked(std::move(task), state)) return {};
    if (!state->wait(deadline)) return {};
    {
        // wait() also returns true for a dropped task; that gives an empty result here, where
        // take() would throw.
        std::lock_guard lock(state->mutex);
        if (!state->finished) return {};
    }
    if constexpr (std::is_void_v<T>) {
        state->take();
        return true;
    } else {
        return state->take();
    }
}

}  // namespace velquor::runtime
