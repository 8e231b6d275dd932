#include "modules/ai_server/start_backoff.hpp"

namespace velquor::ai_server {

void StartBackoff::reset() {
    std::lock_guard lock(mutex_);
    state_ = State{};
}

void StartBackoff::count_failure(const Clock& clock, DelayOf delay_seconds) {
    std::lock_guard lock(mutex_);
    state_.failures += 1;
    if (auto delay = delay_seconds(state_.failures)) state_.retry_after_ms = clock.monotonic_ms() + *delay * 1000;
}

std::uint64_t StartBackoff::wait_left_ms(const Clock& clock) const {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = clock.monotonic_ms();
    if (state_.retry_after_ms && *state_.retry_after_ms > now) return *state_.retry_after_ms - now;
    return 0;
}

StartBackoff::State StartBackoff::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace velquor::ai_server
