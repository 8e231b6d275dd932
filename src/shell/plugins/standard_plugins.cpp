/*
 * Fills a plug-in host in one fixed order, building each plug-in from the parts it needs. The file
 * system, resources and image plug-ins get the same resource table, so they work on one set of
 * resources.
 */
#include "shell/plugins/standard_plugins.hpp"

#include <stdexcept>

#include "shell/plugins/dialog_plugin.hpp"
#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/image_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/sql_plugin.hpp"
#include "shell/plugins/store_plugin.hpp"
#include "shell/plugins/updater_plugin.hpp"

namespace velquor::shell::plugins {

void register_standard_plugins(PluginHost& host, const StandardPlugins& parts) {
    // Checked before the first add, so a missing door leaves the host untouched; the pointer is
    // dereferenced further down.
    if (!parts.door) throw std::logic_error("the process plug-in needs the door");
    // The socket itself is claimed before anything else starts; the entry
    // keeps the order and the name.
    host.add(Plugin{"single-instance", {}, {}});
    host.add(fs_plugin(parts.resources));
    host.add(resources_plugin(parts.resources));
    host.add(dialog_plugin());
    host.add(shell_plugin(parts.opener));
    host.add(store_plugin());
    host.add(updater_plugin(parts.updater));
    host.add(process_plugin(*parts.door));
    host.add(sql_plugin());
    host.add(image_plugin(parts.resources));
}

}  // namespace velquor::shell::plugins
