#include "runtime/notify.hpp"

#include <algorithm>
#include <utility>

#include "runtime/detail/park.hpp"

namespace velquor::runtime {

Notify::~Notify() {
    std::vector<std::shared_ptr<detail::Waiter>> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(waiters_);
    }
    for (auto& w : waiting) w->wake(asio::error::operation_aborted);
}

Notify::Ticket Notify::listen() const {
    std::lock_guard lock(mutex_);
    return Ticket(round_);
}

Task<void> Notify::wait() { return wait(listen()); }

Task<void> Notify::wait(Ticket ticket) {
    // Captures are trivially destructible.  co_await-temporary-ok
    auto ec = co_await detail::park([this, ticket](std::shared_ptr<detail::Waiter> w) {
        bool missed;
        {
            std::lock_guard lock(mutex_);
            missed = round_ != ticket.round_;
            if (!missed) {
                // Waits cut short by cancellation leave their waiter behind;
                // clear those out so a rarely notified Notify does not grow.
                std::erase_if(waiters_, [](const auto& old) { return old->woken(); });
                waiters_.push_back(w);
            }
        }
        if (missed) w->wake();
    });
    detail::throw_if_aborted(ec);
}

void Notify::notify_all() {
    std::vector<std::shared_ptr<detail::Waiter>> waiting;
    {
        std::lock_guard lock(mutex_);
        ++round_;
        waiting.swap(waiters_);
    }
    for (auto& w : waiting) w->wake();
}

}  // namespace velquor::runtime
