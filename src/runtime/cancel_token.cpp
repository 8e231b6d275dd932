#include "runtime/cancel_token.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

namespace velquor::runtime {

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable callback_done;
    Registration next_id = 1;
    std::vector<std::pair<Registration, Callback>> callbacks;
    // The callback cancel() is running right now (0 when none) and where.
    Registration running = 0;
    std::thread::id running_on;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.cancelled.exchange(true, std::memory_order_acq_rel)) return;
    s.running_on = std::this_thread::get_id();
    // One at a time, in registration order, taking each out under the lock:
    // unregister() of a callback not yet reached then simply removes it.
    while (!s.callbacks.empty()) {
        auto [id, cb] = std::move(s.callbacks.front());
        s.callbacks.erase(s.callbacks.begin());
        s.running = id;
        lock.unlock();
        try {
            cb();
        } catch (...) {
            // A callback has no one to report to; the others still run.
        }
        lock.lock();
        s.running = 0;
        s.callback_done.notify_all();
    }
}

bool CancelToken::is_cancelled() const noexcept {
    return state_->cancelled.load(std::memory_order_acquire);
}

CancelToken::Registration CancelToken::on_cancel(Callback cb) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            Registration id = state_->next_id++;
            state_->callbacks.emplace_back(id, std::move(cb));
            return id;
        }
    }
    cb();
    return 0;
}

void CancelToken::unregister(Registration id) const {
    if (id == 0) return;
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    auto& cbs = s.callbacks;
    auto it = std::find_if(cbs.begin(), cbs.end(), [id](const auto& e) { return e.first == id; });
    if (it != cbs.end()) {
        cbs.erase(it);
        return;
    }
    // Called from inside the callback itself: waiting would never end.
    if (s.running_on == std::this_thread::get_id()) return;
    s.callback_done.wait(lock, [&] { return s.running != id; });
}

}  // namespace velquor::runtime
