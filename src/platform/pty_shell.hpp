#pragma once
// The program that runs in a terminal session: the one place that picks it.
#include <string>
#include <vector>

namespace velquor::platform {

struct TerminalShell {
    std::string program;
    std::vector<std::string> args;
};

// An interactive shell: /bin/bash, or /bin/sh where bash is not installed.
// Not a login shell: the system's login profile would replace the PATH that
// a terminal session hands it.
TerminalShell terminal_shell();

}  // namespace velquor::platform
