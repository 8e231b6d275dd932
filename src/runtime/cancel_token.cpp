#include "runtime/cancel_token.hpp"

#include <utility>

namespace velquor::runtime {

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    Registration next_id = 1;
    std::vector<std::pair<Registration, Callback>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    std::vector<std::pair<Registration, Callback>> to_run;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true)) return;
        to_run.swap(state_->callbacks);
    }
    for (auto& [id, cb] : to_run) cb();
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
    std::lock_guard lock(state_->mutex);
    auto& cbs = state_->callbacks;
    for (auto it = cbs.begin(); it != cbs.end(); ++it) {
        if (it->first == id) {
            cbs.erase(it);
            return;
        }
    }
}

}  // namespace velquor::runtime
