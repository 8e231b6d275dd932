#pragma once
// The record built once at start-up and handed to the shell: the built-in
// configuration, the embedded front end and the resolved access rules.
// The configuration subsystem fills it; the core only builds and passes it.
#include <string>

#include "config/access_rules.hpp"
#include "config/app_configuration.hpp"
#include "config/front_end_assets.hpp"
#include "config/package_info.hpp"
#include "config/window_icon.hpp"

namespace velquor::app {

struct AppContext {
    std::string identifier;  // names the application's data folder
    config::AppConfiguration configuration;
    config::PackageInfo package;
    config::WindowIcon default_icon;
    config::FrontEndAssets assets;
    config::AccessRules access_rules;
};

AppContext build_app_context();

}  // namespace velquor::app
