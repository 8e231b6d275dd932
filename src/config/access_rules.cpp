/*
 * Decides whether a window may call a plug-in command and which paths a plug-in's scope lists.
 * built_in() fills the tables with a main-window grant for each listed command and with the
 * starting `fs` scope; add_capability() then extends that scope from a JSON document.
 * check_command() only reads the tables, and require_command() turns a refusal into an error.
 * Nothing here locks, so add_capability() must not overlap with global_scope() on another thread.
 */
#include "config/access_rules.hpp"

#include <algorithm>

#include "config/app_origins.hpp"
#include "config/plugin_commands.hpp"
#include "config/protected_scope.hpp"
#include "config/window_config.hpp"
#include "config/detail/wildcard.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"

namespace velquor::config {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// An empty pattern list matches nothing, so a grant must name at least one window or web view to
// have any effect.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return detail::wildcard_match(p, label); });
}

// Returns a reference into `v`, valid only while that JSON value lives unchanged. A missing key
// and a value that is not text give the same error.
const std::string& string_member(const json::Value& v, std::string_view key, std::string_view what) {
    const json::Value* m = v.find(key);
    if (!m || !m->is_string()) throw Error(std::string(what) + " needs a text `" + std::string(key) + "`");
    return m->as_string();
}

// A list of {"path": "..."} scope entries.
void read_scope_list(const json::Value& permission, std::string_view key, std::vector<std::string>& into) {
    const json::Value* list = permission.find(key);
    // An absent list adds nothing, while a null or any other value that is not a list is an error.
    if (!list) return;
    if (!list->is_array()) throw Error("fs:scope `" + std::string(key) + "` must be a list");
    for (const auto& entry : list->as_array()) into.push_back(string_member(entry, "path", "a scope entry"));
}

}  // namespace

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

AccessRules AccessRules::built_in() {
    AccessRules rules;
    Grant main_window;
    // `local` keeps its default of true, so these grants hold only for pages whose origin is in
    // local_origins.
    main_window.windows = {std::string(kMainWindowLabel)};
    for (const auto& plugin : allowed_plugin_commands()) {
        for (auto command : plugin.commands) {
            // A plug-in `sql` with a command `load` would give the key `plugin:sql|load`.
            // check_command() looks up the caller's whole name, so the prefix and the `|` must
            // match what callers send.
            std::string key = std::string(kPluginPrefix) + std::string(plugin.plugin) + "|" + std::string(command);
            rules.allowed[key].push_back(main_window);
        }
    }
    auto& fs = rules.global_scopes["fs"];
    fs.allow = {"$APPDATA", "$APPDATA/**"};
    // "$APPDATA/**" reaches the app's own entries too; those no run-time
    // capability denies (the key files, the records of running programs)
    // are denied here.
    fs.deny = protected_deny_patterns(/*leave_capability_entries=*/true);
    rules.local_origins = config::local_origins();
    return rules;
}

bool AccessRules::add_capability(std::string_view document, std::string_view platform) {
    json::Value doc = with_context("the capability is not valid JSON", [&] { return json::parse(document); });
    if (!doc.is_object()) throw Error("a capability must be a JSON object");
    const std::string& id = string_member(doc, "identifier", "a capability");

    // An absent or null `platforms` means every platform, while an empty list means none. Entries
    // that are not text are skipped rather than reported.
    if (const json::Value* platforms = doc.find("platforms"); platforms && !platforms->is_null()) {
        if (!platforms->is_array()) throw Error("capability " + id + ": `platforms` must be a list");
        const auto& list = platforms->as_array();
        bool here = std::any_of(list.begin(), list.end(),
                                [&](const json::Value& p) { return p.is_string() && p.as_string() == platform; });
        // This return comes before the permissions are read, so a document for another platform
        // gives false even if it names an unknown permission.
        if (!here) return false;
    }

    // Resolve everything first, so a document that fails changes nothing.
    ScopeEntries fs;
    const json::Value* permissions = doc.find("permissions");
    if (!permissions || !permissions->is_array()) throw Error("capability " + id + " needs a `permissions` list");
    for (const auto& permission : permissions->as_array()) {
        // A permission may be plain text or an object with an `identifier`. Plain `fs:scope` still
        // fails the check below, as it has no entries to add.
        std::string pid = permission.is_string() ? permission.as_string()
                                                 : string_member(permission, "identifier", "a permission");
        if (pid != "fs:scope" || !permission.is_object()) {
            throw Error("capability " + id + ": unknown permission " + pid);
        }
        read_scope_list(permission, "allow", fs.allow);
        read_scope_list(permission, "deny", fs.deny);
    }
    // Entries are appended without a search for duplicates, so adding one document twice lists its
    // entries twice.
    auto& global = global_scopes["fs"];
    global.allow.insert(global.allow.end(), fs.allow.begin(), fs.allow.end());
    global.deny.insert(global.deny.end(), fs.deny.begin(), fs.deny.end());
    return true;
}

CommandDecision AccessRules::check_command(std::string_view name, const ipc::Caller& caller) const {
    if (!name.starts_with(kPluginPrefix)) return CommandDecision::Own;
    // Denial comes first and looks only at the name: a command found in `denied` is refused for
    // every caller, whatever `allowed` holds.
    if (denied.find(name) != denied.end()) return CommandDecision::Refused;
    auto it = allowed.find(name);
    if (it == allowed.end()) return CommandDecision::Refused;

    // Pages of the app's own origins are local; a trusted local caller has no
    // web view and gets no plug-in commands.
    if (caller.trusted_local) return CommandDecision::Refused;
    bool local = std::find(local_origins.begin(), local_origins.end(), caller.origin) != local_origins.end();
    for (const auto& grant : it->second) {
        // A local grant needs a local page and a remote grant needs one that is not local, so even
        // a remote pattern that matches everything does not cover the app's own pages.
        bool origin_ok = grant.local ? local : (!local && detail::wildcard_match(grant.remote_origin_pattern, caller.origin));
        if (!origin_ok) continue;
        if (any_matches(grant.windows, caller.window) || any_matches(grant.webviews, caller.window)) {
            return CommandDecision::Allowed;
        }
    }
    return CommandDecision::Refused;
}

void AccessRules::require_command(std::string_view name, const ipc::Caller& caller) const {
    // Own passes too, so returning normally does not prove that a grant was found.
    if (check_command(name, caller) == CommandDecision::Refused) throw Error(not_allowed_text(name));
}

ScopeEntries AccessRules::global_scope(std::string_view plugin) const {
    // An unknown plug-in gets empty lists. The result is a copy, so entries added later by
    // add_capability() do not reach a scope already handed out.
    auto it = global_scopes.find(plugin);
    return it == global_scopes.end() ? ScopeEntries{} : it->second;
}

}  // namespace velquor::config
