#pragma once
// The program that runs in a terminal session: the one place that picks it.
#include <string>
#include <vector>

namespace velquor::platform {

struct TerminalShell {
    std::string program;
    std::vector<std::string> args;
};

// A login shell: /bin/bash, or /bin/sh where bash is not installed.
TerminalShell terminal_shell();

}  // namespace velquor::platform
