#pragma once
// A suspended coroutine that something else will wake: the building block of
// the runtime's waits (mutex, notify, cancellation, blocking results).
//
// A waiter is woken exactly once: by its event, by asio cancellation, or not
// at all when the I/O context shuts down first (the coroutine is then
// destroyed with the context). Waking is safe from any thread at any time,
// also after the context is gone.
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/execution_context.hpp>

namespace velquor::runtime::detail {

// The type-erased completion handler of a suspended coroutine.
class Resumer {
public:
    virtual ~Resumer() = default;
    // Queues the coroutine's continuation on its own executor.
    virtual void resume() = 0;
};

class WaiterRegistry;

class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    // Wakes the coroutine with ec (success, or asio::error::operation_aborted).
    // True for the one call that woke it.
    bool wake(std::error_code ec = {});
    bool woken() const;
    std::error_code result() const;

    // Used by park(): takes over the coroutine's handler. The context is the
    // one the handler's executor belongs to.
    void attach(std::unique_ptr<Resumer> resumer, asio::execution_context& context);
    // Used at shutdown: destroys the handler without resuming it.
    void drop();

private:
    mutable std::mutex mutex_;
    bool done_ = false;
    std::error_code result_;
    std::unique_ptr<Resumer> resumer_;
    std::shared_ptr<WaiterRegistry> registry_;
};

}  // namespace velquor::runtime::detail
