#pragma once
// Internal: the spawn core shared by process.cpp and pty.cpp.
//
// A child that needs nothing more than its streams, folder, environment and
// a process group of its own is started with posix_spawn. One that must die
// with the app, own a terminal or have its whole tree ended with it is
// started through velquor-keeper (src/platform/keeper/program/), a small program that does
// those steps in a process of its own and then execs the program, or keeps
// it as a child subreaper (under_keeper).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform::detail {

struct LaunchPlan {
    std::vector<std::string> exec_paths;  // tried in order, as execvp would
    std::vector<std::string> argv;
    std::vector<std::string> envp;        // "KEY=value"
    std::optional<std::string> cwd;
    int stdio[3] = {-1, -1, -1};          // become 0, 1, 2 in the child; each >= 3
    int controlling_tty = -1;             // >= 0: new session with this terminal (stdin)
    bool die_with_app = false;
    // Started under a keeper, which owns everything the program starts.
    bool under_keeper = false;
    std::string keeper;  // the keeper to start; "" for this build's own
};

// Argument list, environment, PATH candidates and folder of a command.
// Throws "Invalid argument (os error 22)" for text that cannot reach exec
// (a NUL byte, an environment name that is empty or holds "=").
LaunchPlan plan_for(const Command& command);

struct Launched {
    pid_t pid;       // the process the app waits for (the keeper, if any)
    UniqueFd pidfd;  // empty where the system has no pidfds
    // Under a keeper: the program's own pid, and the control pipe whose
    // byte or closing ends the program's whole tree.
    pid_t program_pid = -1;
    UniqueFd keeper_control;
};

// Starts the planned child and returns once it has exec'd. Throws
// velquor::Error with the OS text of what failed before the program's exec
// (the child is reaped then). The stdio descriptors of the plan stay open;
// the caller closes them.
Launched launch(const LaunchPlan& plan);

// fd moved to a number above 2 (close-on-exec kept), so that placing the
// child's standard streams cannot overwrite it.
UniqueFd above_stdio(UniqueFd fd);

}  // namespace velquor::platform::detail
