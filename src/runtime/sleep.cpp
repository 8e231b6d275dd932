#include "runtime/sleep.hpp"

#include <optional>

#include <asio/steady_timer.hpp>

#include "runtime/detail/park.hpp"
#include "runtime/detail/token_registration.hpp"

namespace velquor::runtime {
namespace {

std::uint64_t whole_ms(std::chrono::steady_clock::duration duration) {
    if (duration <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(duration).count());
}

// Until `clock` reads `until` or later, or the token (if any) is cancelled.
// Each move of the clock wakes the wait to look again.
Task<void> wait_for_clock(const Clock& clock, std::uint64_t until, const CancelToken* token) {
    for (;;) {
        if (clock.monotonic_ms() >= until || (token != nullptr && token->is_cancelled())) co_return;
        std::unique_ptr<Clock::Watch> watch;
        std::optional<detail::TokenRegistration> registration;
        if (token != nullptr) registration.emplace(*token);
        auto ec = co_await detail::park([&](std::shared_ptr<detail::Waiter> w) {
            watch = clock.watch([w] { w->wake(); });
            if (token != nullptr) registration->id = token->on_cancel([w] { w->wake(); });
            // A move between the first look and the watch is not missed.
            if (clock.monotonic_ms() >= until) w->wake();
        });
        detail::throw_if_aborted(ec);
    }
}

}  // namespace

Task<void> sleep(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> sleep(std::chrono::steady_clock::duration duration, CancelToken token) {
    if (token.is_cancelled()) co_return false;
    // One waiter, woken by whichever comes first: the timer or the token.
    // The timer lives on this task's strand and is only touched from it.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    detail::TokenRegistration registration{token};
    auto ec = co_await detail::park([&](std::shared_ptr<detail::Waiter> w) {
        timer.async_wait([w](std::error_code) { w->wake(); });
        registration.id = token.on_cancel([w] { w->wake(); });
    });
    timer.cancel();
    detail::throw_if_aborted(ec);
    co_return !token.is_cancelled();
}

Task<void> sleep(const Clock& clock, std::chrono::steady_clock::duration duration) {
    if (clock.moves_by_itself()) {
        co_await sleep(duration);
        co_return;
    }
    co_await wait_for_clock(clock, clock.monotonic_ms() + whole_ms(duration), nullptr);
}

Task<bool> sleep(const Clock& clock, std::chrono::steady_clock::duration duration, CancelToken token) {
    if (clock.moves_by_itself()) co_return co_await sleep(duration, std::move(token));
    if (token.is_cancelled()) co_return false;
    co_await wait_for_clock(clock, clock.monotonic_ms() + whole_ms(duration), &token);
    co_return !token.is_cancelled();
}

}  // namespace velquor::runtime
