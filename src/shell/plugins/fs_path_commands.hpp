#pragma once
// Internal to the file plug-in: the commands that take a path.
#include <vector>

#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins::fs_detail {

std::vector<PluginCommand> path_commands();

}  // namespace velquor::shell::plugins::fs_detail
