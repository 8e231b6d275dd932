/*
 * Keeps the failure count and the deadline under one lock; the count outlives a deadline that has
 * passed, so the next failure is judged as part of the same run until a reset.
 */
#include "modules/ai_server/start_backoff.hpp"

namespace velquor::ai_server {

void StartBackoff::reset() {
    std::lock_guard lock(mutex_);
    state_ = State{};
}

void StartBackoff::count_failure(const Clock& clock, DelayOf delay_seconds) {
    std::lock_guard lock(mutex_);
    state_.failures += 1;
    // Called with the mutex held, so the delay function must not call back into this object.
    if (auto delay = delay_seconds(state_.failures))
        state_.retry_after = Deadline::in(clock, std::chrono::seconds(static_cast<std::int64_t>(*delay)));
}

std::uint64_t StartBackoff::wait_left_ms() const {
    std::lock_guard lock(mutex_);
    return state_.retry_after ? static_cast<std::uint64_t>(state_.retry_after->left().count()) : 0;
}

StartBackoff::State StartBackoff::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace velquor::ai_server
