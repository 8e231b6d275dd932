#pragma once
// The shell's plug-ins, in the order they were registered, and the routing
// of "plugin:<name>|<command>" calls: the access rules first, then the
// plug-in's command on the thread it asks for. Every call is answered once.
//
//   PluginHost host(app);
//   host.add(fs_plugin(resources));
//   host.set_access_rules(context.access_rules);   // until then every call is refused
//   host.call("plugin:fs|read_text_file", args, caller, respond);
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_rules.hpp"
#include "shell/app_handle.hpp"
#include "ipc/call.hpp"
#include "shell/plugins/access_gate.hpp"
#include "shell/plugins/plugin.hpp"

namespace velquor::shell::plugins {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginName {
    std::string_view plugin;
    std::string_view command;
};

// "plugin:fs|read" -> {"fs", "read"}; nothing for an own command's name or
// a plug-in name without "|".
std::optional<PluginName> split_plugin_name(std::string_view name);

bool is_plugin_name(std::string_view name);

class PluginHost {
public:
    explicit PluginHost(AppHandle app);

    // The resolved rules, once the app is built; calls made before are refused.
    void set_access_rules(config::AccessRules rules);

    // Plug-ins keep the order of registration; a second plug-in of a name
    // already there is refused (std::logic_error).
    void add(Plugin plugin);

    std::vector<std::string> plugin_names() const;
    // Every plug-in's scripts, in registration order.
    std::vector<std::string> scripts() const;

    // Refused by the rules: "Command <name> not allowed by ACL". Allowed but
    // no such command here: "Command <name> not found". Otherwise the
    // command's answer or its failure text.
    void call(const std::string& name, ipc::CallArgs args, const ipc::Caller& caller, ipc::Responder respond);

    const std::shared_ptr<AccessGate>& gate() const { return gate_; }
    const AppHandle& app() const { return app_; }

private:
    const PluginCommand* find(std::string_view plugin, std::string_view command) const;

    AppHandle app_;
    std::shared_ptr<AccessGate> gate_;
    std::vector<Plugin> plugins_;
};

}  // namespace velquor::shell::plugins
