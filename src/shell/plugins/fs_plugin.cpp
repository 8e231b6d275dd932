/*
 * Builds two plug-ins around a resource table the caller passes in: one joins the path, open-file
 * and watch commands into a single list, the other closes a table entry by its number.
 */
#include "shell/plugins/fs_plugin.hpp"

#include "shell/plugins/fs_handle_commands.hpp"
#include "shell/plugins/fs_path_commands.hpp"
#include "shell/plugins/fs_watch.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace velquor::shell::plugins {

Plugin fs_plugin(std::shared_ptr<ResourceTable> resources) {
    Plugin p{"fs", {}, fs_detail::path_commands()};
    for (auto& c : fs_detail::handle_commands(resources)) p.commands.push_back(std::move(c));
    // The last use of the table here, so it is moved; the loop above must still pass a copy.
    for (auto& c : fs_detail::watch_commands(std::move(resources))) p.commands.push_back(std::move(c));
    return p;
}

Plugin resources_plugin(std::shared_ptr<ResourceTable> resources) {
    return Plugin{"resources",
                  {},
                  {{"close", RunOn::BlockingPool, [resources](PluginContext& c, json::Object* args) {
                        resources->close(arg<std::uint64_t>(c, args, "rid"));
                        return PluginResult(json::Value());
                    }}}};
}

}  // namespace velquor::shell::plugins
