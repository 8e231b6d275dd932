#pragma once
// When the assistant was last used, for the idle limit. The lock is taken
// for one statement and no other lock is taken under it, so it may be taken
// while the process slot's lock is held.
//
//   co_await activity.mark(clock);                    // the moment of the call
//   std::uint64_t idle = co_await activity.idle_ms(clock);
#include <cstdint>

#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"
#include "util/clock.hpp"

namespace velquor::ai_server {

class LastActivity {
public:
    explicit LastActivity(std::uint64_t now_ms = 0) : at_ms_(now_ms) {}

    // Stores the moment of the call, read before the lock is taken.
    runtime::Task<void> mark(const Clock& clock);
    // Milliseconds since the last mark, read under the lock; 0 when the
    // clock reads earlier than the mark.
    runtime::Task<std::uint64_t> idle_ms(const Clock& clock);

private:
    runtime::AsyncMutex lock_;
    std::uint64_t at_ms_;
};

}  // namespace velquor::ai_server
