#pragma once
// Internal to the file plug-in: watching files and folders for changes
// (inotify), reported to the page as events named by the page.
#include <memory>
#include <vector>

#include "shell/plugins/plugin.hpp"
#include "shell/plugins/resource_table.hpp"

namespace velquor::shell::plugins::fs_detail {

// watch {paths, options: {recursive?, delayMs?}, onEvent: event name} ->
// rid; unwatch {rid}. Each change is sent as the event `onEvent` with
// {"type": …, "paths": […], "attrs": {}}; with delayMs, changes wait that
// long and one change of a path is sent once.
std::vector<PluginCommand> watch_commands(std::shared_ptr<ResourceTable> resources);

}  // namespace velquor::shell::plugins::fs_detail
