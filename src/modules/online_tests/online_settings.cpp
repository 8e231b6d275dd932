#include "modules/online_tests/online_settings.hpp"

namespace velquor::online_tests {

OnlineTestsSettings online_tests_settings(const shell::AppHandle& app) {
    if (auto registered = app.state<OnlineTestsSettings>()) return *registered;
    return {};
}

}  // namespace velquor::online_tests
