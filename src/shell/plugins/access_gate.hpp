#pragma once
// The door's copy of the resolved access rules, with the capabilities the
// set-up added at run time applied on first use after they appear.
#include <cstddef>
#include <mutex>
#include <string_view>

#include "config/access_rules.hpp"
#include "config/path_scope.hpp"
#include "shell/app_handle.hpp"
#include "ipc/call.hpp"

namespace velquor::shell::plugins {

class AccessGate {
public:
    AccessGate(config::AccessRules rules, AppHandle app);

    // Throws velquor::Error "Command <name> not allowed by ACL" unless the
    // rules grant the call to this caller.
    void require(std::string_view name, const ipc::Caller& caller);

    // The file plug-in's scope as the rules stand now. Throws when the data
    // folder could not be resolved.
    config::PathScope fs_scope();

private:
    void apply_new_capabilities();  // mutex_ held

    std::mutex mutex_;
    config::AccessRules rules_;
    AppHandle app_;
    std::size_t applied_ = 0;
};

}  // namespace velquor::shell::plugins
