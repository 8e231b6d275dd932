/*
 * Guards one copy of the access rules with a mutex. Both public calls first bring in capability
 * documents added since the last call, then ask the rules, so a grant made at run time counts from
 * the next call on.
 */
#include "shell/plugins/access_gate.hpp"

#include <exception>
#include <string>

#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::shell::plugins {

AccessGate::AccessGate(config::AccessRules rules, AppHandle app) : rules_(std::move(rules)), app_(std::move(app)) {}

// `applied_` moves on even when a document throws, so a bad one is logged once and not tried
// again.
void AccessGate::apply_new_capabilities() {
    const auto documents = app_.capabilities();
    for (; applied_ < documents.size(); ++applied_) {
        try {
            rules_.add_capability(documents[applied_]);
        } catch (...) {
            // The folders it would protect stay reachable; the app's own file
            // commands still refuse them by their own test.
            log::error("app_lib::shell", "[shell] a run-time capability could not be applied: {}",
                       describe(std::current_exception()));
        }
    }
}

void AccessGate::require(std::string_view name, const ipc::Caller& caller) {
    std::lock_guard lock(mutex_);
    apply_new_capabilities();
    rules_.require_command(name, caller);
}

config::PathScope AccessGate::fs_scope() {
    config::ScopeEntries entries;
    {
        // The lock covers only the copying of the entries; the scope is built from that copy after
        // it is released.
        std::lock_guard lock(mutex_);
        apply_new_capabilities();
        entries = rules_.global_scope("fs");
    }
    return config::PathScope(entries, app_.data_dir(), app_.folders().program_file);
}

}  // namespace velquor::shell::plugins
