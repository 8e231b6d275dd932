#pragma once
// Running an awaitable with a time limit.
//
//   auto reply = co_await with_timeout(client.get(url), 10s);   // optional<Reply>
//   if (!reply) { /* took longer than 10 s; the request was cancelled */ }
//   bool stopped = co_await with_timeout(server.stop(), 5s);    // Task<void> -> bool
//   auto r = co_await with_timeout(job(), limit, clock);         // the limit on an injected clock
//
// When the limit passes, the task gets an asio cancellation request and
// with_timeout waits for it to wind down: every wait of this runtime (sleep,
// cancelled, AsyncMutex, Notify, asio I/O) ends at once on that request; a
// spawn_blocking job hears it through its CancelToken. A task that finishes
// with a value or a failure before the limit gives that value or failure.
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/sleep.hpp"
#include "runtime/task.hpp"
#include "util/clock.hpp"

namespace velquor::runtime {

namespace detail {

template <typename T>
using timeout_result_t = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

template <typename T>
Task<std::optional<T>> wrap_optional(Task<T> task) {
    auto value = co_await std::move(task);
    co_return std::optional<T>(std::move(value));
}

}  // namespace detail

namespace detail {

// The task against `limit`, which is an awaitable taking a deferred
// completion token: whichever ends first. Its result has its error last.
template <typename T, typename Limit>
Task<timeout_result_t<T>> race_limit(Task<T> task, Limit limit) {
    namespace ex = asio::experimental;
    auto executor = co_await asio::this_coro::executor;
    if constexpr (std::is_void_v<T>) {
        auto group = ex::make_parallel_group(asio::co_spawn(executor, std::move(task), ex::deferred), limit(executor));
        auto [order, error, limit_result] = co_await group.async_wait(ex::wait_for_one(), asio::use_awaitable);
        (void)limit_result;
        if (!error) co_return true;  // finished, even if the limit passed too
        if (order[0] == 0) std::rethrow_exception(error);
        co_return false;
    } else {
        auto group = ex::make_parallel_group(asio::co_spawn(executor, wrap_optional(std::move(task)), ex::deferred),
                                             limit(executor));
        auto [order, error, value, limit_result] = co_await group.async_wait(ex::wait_for_one(), asio::use_awaitable);
        (void)limit_result;
        if (!error) co_return std::move(value);
        if (order[0] == 0) std::rethrow_exception(error);
        co_return std::nullopt;
    }
}

}  // namespace detail

template <typename T>
Task<detail::timeout_result_t<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    auto on_timer = [&timer](auto) { return timer.async_wait(asio::experimental::deferred); };
    co_return co_await detail::race_limit(std::move(task), on_timer);
}

// The same with the limit on `clock` (runtime/sleep.hpp): on a clock moved
// by hand the limit passes only when the clock is moved past it. The clock
// must outlive the call.
template <typename T>
Task<detail::timeout_result_t<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit,
                                               const Clock& clock) {
    if (clock.moves_by_itself()) co_return co_await with_timeout(std::move(task), limit);
    auto on_clock = [&clock, limit](auto executor) {
        return asio::co_spawn(executor, sleep(clock, limit), asio::experimental::deferred);
    };
    co_return co_await detail::race_limit(std::move(task), on_clock);
}

}  // namespace velquor::runtime
