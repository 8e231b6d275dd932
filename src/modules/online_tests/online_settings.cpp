/*
 * Hands out a copy of the registered settings or the defaults, and words byte limits for messages.
 */
#include "modules/online_tests/online_settings.hpp"

namespace velquor::online_tests {

std::string limit_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = 1ull << 20;
    // 1048576 gives "1 MiB", 1048577 gives "1048577 bytes".
    if (bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

OnlineTestsSettings online_tests_settings(const shell::AppHandle& app) {
    if (auto registered = app.state<OnlineTestsSettings>()) return *registered;
    return {};
}

}  // namespace velquor::online_tests
