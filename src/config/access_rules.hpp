#pragma once
// The resolved access rules for the shell's and plug-ins' own commands
// ("plugin:<plug-in>|<command>"): which the front end may call, from which
// window and origin, and the plug-ins' path scopes. The program's own
// commands are outside these rules (the dispatcher's caller check covers
// them).
//
//   auto rules = context.access_rules;                 // a copy the door owns
//   for (auto& doc : app.capabilities()) rules.add_capability(doc);
//   rules.require_command(name, caller);               // "Command <name> not allowed by ACL"
//   config::PathScope fs(rules.global_scope("fs"), app.data_dir());
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/path_scope.hpp"
#include "ipc/call.hpp"

namespace velquor::config {

struct Grant {
    bool local = true;                  // pages the app serves itself
    std::string remote_origin_pattern;  // when not local
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over web-view labels
    std::optional<std::size_t> scope;   // into command_scopes
};

enum class CommandDecision { Own, Allowed, Refused };

class AccessRules {
public:
    // The table resolved from the capabilities "default", "sql", "window",
    // "shell" and "updater".
    static AccessRules built_in();

    // Adds a capability document given at run time (JSON). Only "fs:scope"
    // permissions are known; their entries join the global scope of "fs".
    // Returns false, changing nothing, when the document names platforms and
    // `platform` is not among them. Throws velquor::Error when the document
    // cannot be read or names a permission this table cannot resolve.
    bool add_capability(std::string_view document, std::string_view platform = "linux");

    // Own: no "plugin:" prefix, for the dispatcher. Allowed / Refused by the
    // denied commands and the grants valid for the caller's window and origin.
    CommandDecision check_command(std::string_view name, const ipc::Caller& caller) const;
    // Throws velquor::Error "Command <name> not allowed by ACL" when refused.
    void require_command(std::string_view name, const ipc::Caller& caller) const;

    // Allow and deny entries that hold for every command of a plug-in.
    ScopeEntries global_scope(std::string_view plugin) const;

    bool own_commands_checked = false;
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::vector<ScopeEntries> command_scopes;
    std::map<std::string, ScopeEntries, std::less<>> global_scopes;
    // Origins whose pages count as local.
    std::vector<std::string> local_origins;
};

std::string not_allowed_text(std::string_view name);

}  // namespace velquor::config
