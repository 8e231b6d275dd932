#pragma once
// Internal to the file plug-in: files opened by number.
#include <memory>
#include <vector>

#include "shell/plugins/plugin.hpp"
#include "shell/plugins/resource_table.hpp"

namespace velquor::shell::plugins::fs_detail {

std::vector<PluginCommand> handle_commands(std::shared_ptr<ResourceTable> resources);

}  // namespace velquor::shell::plugins::fs_detail
