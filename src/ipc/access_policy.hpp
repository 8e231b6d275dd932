#pragma once
// Who may call the program's own commands: the web view of the window
// "main" showing a page of the app's own origin, and trusted local callers.
// Lab frames, helper windows and remote pages get no command channel.
#include <string>
#include <vector>

#include "ipc/call.hpp"

namespace velquor::ipc {

struct AccessPolicy {
    std::string window = "main";
    std::vector<std::string> app_origins;  // set by the door from the built-in configuration

    bool allows(const Caller& caller) const;
};

}  // namespace velquor::ipc
