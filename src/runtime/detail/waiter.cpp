#include "runtime/detail/waiter.hpp"

#include <condition_variable>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velquor::runtime::detail {

// The waiters of one execution context that are still suspended. When the
// context shuts down their handlers are destroyed while the context can
// still take the work that destruction posts; wakes racing with that either
// finish first or find the registry closed.
class WaiterRegistry {
public:
    // False once the context is shutting down.
    bool add(const std::shared_ptr<Waiter>& w) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        live_.emplace(w.get(), w);
        return true;
    }

    // Brackets a wake; false once closed (shutdown then owns the waiter).
    bool enter() {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        ++busy_;
        return true;
    }

    void leave(Waiter* woken) {
        std::shared_ptr<Waiter> last;  // released outside the lock
        std::lock_guard lock(mutex_);
        if (woken) {
            auto it = live_.find(woken);
            if (it != live_.end()) {
                last = std::move(it->second);
                live_.erase(it);
            }
        }
        if (--busy_ == 0) idle_.notify_all();
    }

    void close_and_drop_all() {
        std::vector<std::shared_ptr<Waiter>> pending;
        {
            std::unique_lock lock(mutex_);
            closed_ = true;
            idle_.wait(lock, [&] { return busy_ == 0; });
            pending.reserve(live_.size());
            for (auto& [ptr, w] : live_) pending.push_back(std::move(w));
            live_.clear();
        }
        for (auto& w : pending) w->drop();
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    int busy_ = 0;
    std::unordered_map<Waiter*, std::shared_ptr<Waiter>> live_;
};

namespace {

class WaiterService final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit WaiterService(asio::execution_context& ctx)
        : asio::execution_context::service(ctx), registry_(std::make_shared<WaiterRegistry>()) {}

    const std::shared_ptr<WaiterRegistry>& registry() const { return registry_; }

private:
    void shutdown() override { registry_->close_and_drop_all(); }

    std::shared_ptr<WaiterRegistry> registry_;
};

asio::execution_context::id WaiterService::id;

}  // namespace

void Waiter::attach(std::unique_ptr<Resumer> resumer, asio::execution_context& context) {
    auto registry = asio::use_service<WaiterService>(context).registry();
    {
        std::lock_guard lock(mutex_);
        resumer_ = std::move(resumer);
        registry_ = registry;
    }
    if (!registry->add(shared_from_this())) drop();
}

bool Waiter::wake(std::error_code ec) {
    auto self = shared_from_this();
    std::shared_ptr<WaiterRegistry> registry;
    {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        registry = registry_;
    }
    if (!registry || !registry->enter()) return false;
    std::unique_ptr<Resumer> resumer;
    {
        std::lock_guard lock(mutex_);
        if (!done_) {
            done_ = true;
            result_ = ec;
            resumer = std::move(resumer_);
        }
    }
    // Posting may, during shutdown, destroy other coroutines inline; no lock
    // of ours is held while it does.
    if (resumer) resumer->resume();
    registry->leave(resumer ? this : nullptr);
    return resumer != nullptr;
}

bool Waiter::woken() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::error_code Waiter::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

void Waiter::drop() {
    std::unique_ptr<Resumer> resumer;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        result_ = std::make_error_code(std::errc::operation_canceled);
        resumer = std::move(resumer_);
    }
    resumer.reset();
}

}  // namespace velquor::runtime::detail
