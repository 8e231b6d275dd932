#pragma once
// The shell's application commands: what the app is called and which
// version runs.
#include <optional>
#include <string>

#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins {

struct AppInfo {
    std::string identifier;
    std::string name;
    std::string version;
    std::string shell_version;
    std::optional<std::string> bundle_type;  // the installer kind; none for a build that no installer made
};

// "app": bundle_type, identifier, name, version, shell_version.
Plugin app_plugin(AppInfo info);

}  // namespace velquor::shell::plugins
