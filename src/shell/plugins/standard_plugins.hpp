#pragma once
// The shell's plug-ins in their order of registration: single instance,
// file system, dialog, shell, key/value store, updater, process. The SQL
// plug-in's commands come after them; its state is registered by set-up.
#include <memory>

#include "shell/plugins/door_control.hpp"
#include "shell/plugins/plugin_host.hpp"
#include "shell/plugins/resource_table.hpp"
#include "shell/plugins/shell_plugin.hpp"
#include "shell/plugins/updater.hpp"

namespace velquor::shell::plugins {

struct StandardPlugins {
    std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
    OpenerSettings opener;
    std::shared_ptr<Updater> updater = std::make_shared<Updater>();
    DoorControl* door = nullptr;  // must outlive the host
};

void register_standard_plugins(PluginHost& host, const StandardPlugins& parts);

}  // namespace velquor::shell::plugins
