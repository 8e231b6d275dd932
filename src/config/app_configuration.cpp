/*
 * Assembles the shell's configuration from constants and build settings in one call to
 * built_in_configuration(). Local helpers prepare the window, the security section and the updater
 * settings, which are gathered into one AppConfiguration owned by the caller. main_window() later
 * finds the window by its label.
 */
#include "config/app_configuration.hpp"

#include "config/build_settings.hpp"
#include "config/policy_text.hpp"
#include "config/protected_scope.hpp"
#include "platform/app_folders.hpp"
#include "util/error.hpp"

namespace velquor::config {
namespace {

WindowConfig main_window_config() {
    // The label is not set here, so it keeps the default of WindowConfig; main_window() finds this
    // window only if that default equals kMainWindowLabel.
    WindowConfig w;
    w.title = "Velquor - AI-Powered Learning Platform";
    w.width = 1400;
    w.height = 900;
    w.min_width = 1024;
    w.min_height = 768;
    w.center = true;
    w.devtools = true;
    w.user_agent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
    return w;
}

SecurityConfig security_config() {
    SecurityConfig s;
    s.csp = render_policy_text(built_in_policy_hosts());
    // The asset scheme serves the data folder, but not what only the app's own
    // commands may read.
    s.asset_scope.allow = {"$APPDATA/**"};
    s.asset_scope.deny = protected_deny_patterns();
    s.capabilities = {"default", "sql", "window", "shell", "updater"};
    return s;
}

json::Object updater_settings() {
    json::Array endpoints;
    // The build supplies a single endpoint, but the setting is a list, so it is wrapped in an
    // array.
    endpoints.emplace_back(std::string(build_settings::kUpdaterEndpoint));
    json::Object updater;
    updater.insert_or_assign("endpoints", json::Value(std::move(endpoints)));
    updater.insert_or_assign("pubkey", json::Value(std::string(build_settings::kUpdaterPubkey)));
    return updater;
}

}  // namespace

const WindowConfig& AppConfiguration::main_window() const {
    // The result is a reference into `windows` and dangles once that vector reallocates or the
    // configuration is destroyed. If two windows shared the label, the first would win.
    for (const auto& w : windows) {
        if (w.label == kMainWindowLabel) return w;
    }
    throw Error("the configuration has no window \"main\"");
}

AppConfiguration built_in_configuration() {
    AppConfiguration c;
    c.identifier = std::string(platform::kAppIdentifier);
    c.product_name = "Velquor";
    c.version = std::string(build_settings::kVersion);
    c.windows.push_back(main_window_config());
    c.security = security_config();
    c.build.dev_url = "http://localhost:3000/";
    c.build.frontend_dist = std::string(build_settings::kFrontendDist);
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.plugins.insert_or_assign("updater", json::Value(updater_settings()));
    return c;
}

}  // namespace velquor::config
