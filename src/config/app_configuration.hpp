#pragma once
// Everything the shell must know before its first window opens: identity,
// the window "main", security, build and packaging, and the plug-in settings
// (the update plug-in's endpoint and public key). Built in; never read from
// a file and never changed at run time.
#include <string>
#include <vector>

#include "config/security_config.hpp"
#include "config/window_config.hpp"
#include "util/json/value.hpp"

namespace velquor::config {

struct BuildConfig {
    std::string dev_url;        // the development server, for development builds
    std::string frontend_dist;  // the folder embedded as the front end
};

struct AppConfiguration {
    std::string identifier;    // names the data folder ("$APPDATA")
    std::string product_name;
    std::string version;
    std::vector<WindowConfig> windows;  // exactly one: "main"
    SecurityConfig security;
    BuildConfig build;
    std::vector<std::string> bundle_icons;
    json::Object plugins;  // "updater": {"endpoints": [...], "pubkey": "..."}

    const WindowConfig& main_window() const;
};

AppConfiguration built_in_configuration();

}  // namespace velquor::config
