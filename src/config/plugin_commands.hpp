#pragma once
// The plug-in commands the front end may call from the window "main", per
// plug-in; every other plug-in command is refused.
#include <span>
#include <string_view>

namespace velquor::config {

struct PluginCommands {
    std::string_view plugin;
    std::span<const std::string_view> commands;
};

std::span<const PluginCommands> allowed_plugin_commands();

}  // namespace velquor::config
