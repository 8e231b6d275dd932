#pragma once
// Wakes every task waiting on it. A waiter takes a ticket *before* checking
// its condition and waits with that ticket, so a notify_all() that falls
// between the check and the wait is not lost: the wait returns at once.
//
//   Notify changed;
//   // waiter:
//   for (;;) {
//       auto ticket = changed.listen();
//       if (ready()) break;
//       co_await changed.wait(ticket);
//   }
//   // notifier (any thread):
//   set_ready();
//   changed.notify_all();
//
// An asio cancellation of a waiting task ends its wait with
// asio::system_error(operation_aborted).
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/task.hpp"

namespace velquor::runtime {

namespace detail {
class Waiter;
}

class Notify {
public:
    class Ticket {
    private:
        friend class Notify;
        explicit Ticket(std::uint64_t round) : round_(round) {}
        std::uint64_t round_;
    };

    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    // Tasks still waiting end with operation_aborted.
    ~Notify();

    Ticket listen() const;
    // Returns once notify_all() has been called after `ticket` was taken.
    Task<void> wait(Ticket ticket);
    // Waits for the next notify_all() from now on.
    Task<void> wait();
    void notify_all();

private:
    mutable std::mutex mutex_;
    std::uint64_t round_ = 0;
    std::vector<std::shared_ptr<detail::Waiter>> waiters_;
};

}  // namespace velquor::runtime
