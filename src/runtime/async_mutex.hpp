#pragma once
// A mutex for tasks: lock() suspends the task instead of blocking a thread,
// and waiters get the lock in the order they asked for it.
//
//   AsyncMutex sessions_lock;
//   Task<> add(Session s) {
//       auto guard = co_await sessions_lock.lock();   // unlocked when guard ends
//       sessions_.push_back(std::move(s));
//       co_await save();                              // may be held across waits
//   }
//
// An asio cancellation of a waiting task (with_timeout, operator||) takes it
// out of the queue; it ends with asio::system_error(operation_aborted). The
// mutex must outlive its guards. For state never held across a wait, plain
// std::mutex is the better tool.
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/task.hpp"

namespace velquor::runtime {

namespace detail {
class Waiter;
}

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

        bool owns_lock() const noexcept { return mutex_ != nullptr; }
        explicit operator bool() const noexcept { return owns_lock(); }
        // Unlocks early; the guard is then empty.
        void unlock();

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    // Tasks still queued end with operation_aborted.
    ~AsyncMutex();

    Task<Guard> lock();
    // The lock if it is free and nobody is queued, else an empty guard.
    Guard try_lock();

private:
    void unlock();

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::shared_ptr<detail::Waiter>> queue_;
};

}  // namespace velquor::runtime
