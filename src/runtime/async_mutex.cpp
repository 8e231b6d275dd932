/*
 * Parks each locking task as a waiter that is woken at once when the lock is free, or else queued.
 * Ownership moves by waking the next waiter while the flag stays set, and guards give it back
 * through unlock(). The std::mutex covers only the flag and the queue; waiters are woken after it
 * is released.
 */
#include "runtime/async_mutex.hpp"

#include <utility>

#include "runtime/detail/park.hpp"

namespace velquor::runtime {

AsyncMutex::Guard::Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        // The lock held so far must go first; overwriting the pointer would leave it locked for
        // good.
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() { unlock(); }

void AsyncMutex::Guard::unlock() {
    // Clearing the pointer before the call makes a second unlock, or the destructor after an early
    // one, do nothing.
    if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
}

AsyncMutex::~AsyncMutex() {
    std::deque<std::shared_ptr<detail::Waiter>> queued;
    {
        std::lock_guard lock(mutex_);
        queued.swap(queue_);
    }
    for (auto& w : queued) w->wake(asio::error::operation_aborted);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    auto ec = co_await detail::park([this](std::shared_ptr<detail::Waiter> w) {
        bool free;
        {
            std::lock_guard lock(mutex_);
            free = !locked_;
            if (free)
                locked_ = true;
            else
                queue_.push_back(std::move(w));
        }
        if (free) w->wake();
    });
    // A cancelled waiter stays queued until unlock() skips it.
    detail::throw_if_aborted(ec);
    co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
}

void AsyncMutex::unlock() {
    // Hand the lock straight to the first waiter still waiting; locked_ stays
    // true meanwhile, so a newcomer queues behind instead of overtaking.
    for (;;) {
        std::shared_ptr<detail::Waiter> next;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // A false result means this waiter can no longer take the lock, so the loop tries the
        // next.
        if (next->wake()) return;
    }
}

}  // namespace velquor::runtime
