#include "runtime/sleep.hpp"

#include <asio/steady_timer.hpp>

#include "runtime/detail/park.hpp"
#include "runtime/detail/token_registration.hpp"

namespace velquor::runtime {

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

}  // namespace velquor::runtime
