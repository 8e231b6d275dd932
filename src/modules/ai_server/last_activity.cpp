/*
 * Keeps one time stamp under an async lock; mark overwrites it and idle_ms measures from it.
 */
#include "modules/ai_server/last_activity.hpp"

namespace velquor::ai_server {

runtime::Task<void> LastActivity::mark(const Clock& clock) {
    const std::uint64_t now = clock.monotonic_ms();
    auto guard = co_await lock_.lock();
    at_ms_ = now;
}

runtime::Task<std::uint64_t> LastActivity::idle_ms(const Clock& clock) {
    auto guard = co_await lock_.lock();
    const std::uint64_t now = clock.monotonic_ms();
    // Unsigned: 500 minus 700 would wrap to a huge idle time.
    co_return now > at_ms_ ? now - at_ms_ : 0;
}

}  // namespace velquor::ai_server
