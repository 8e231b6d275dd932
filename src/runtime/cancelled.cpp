/*
 * Parks the coroutine on a waiter that the token's callback wakes.
 */
#include "runtime/cancelled.hpp"

#include "runtime/detail/park.hpp"
#include "runtime/detail/token_registration.hpp"

namespace velquor::runtime {

Task<void> cancelled(CancelToken token) {
    if (token.is_cancelled()) co_return;
    detail::TokenRegistration registration{token};
    auto ec = co_await detail::park([&](std::shared_ptr<detail::Waiter> w) {
        // If cancel() came after the check above, the callback runs here at once.
        registration.id = token.on_cancel([w] { w->wake(); });
    });
    detail::throw_if_aborted(ec);
}

}  // namespace velquor::runtime
