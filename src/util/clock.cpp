/*
 * Reads the standard library's wall and steady clocks as milliseconds for the Clock interface.
 */
#include "util/clock.hpp"

#include <chrono>

namespace velquor {

// The default suits a clock that moves by itself; one moved by hand has to override it.
std::unique_ptr<Clock::Watch> Clock::watch(std::function<void()>) const { return nullptr; }

std::uint64_t SystemClock::wall_ms() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Without this test, a time before 1970 would wrap to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t SystemClock::monotonic_ms() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<std::uint64_t>(ms);
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace velquor
