#pragma once
// Internal: what a Child holds, for the code that makes children.
#include <mutex>
#include <optional>

#include "platform/pipe.hpp"
#include "platform/process_launch.hpp"
#include "platform/process.hpp"
#include "platform/process_exit_status.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform {

struct Child::State {
    std::mutex mu;  // guards status and the reap/kill decisions
    pid_t pid = -1;  // the process waited for: the keeper when there is one
    UniqueFd pidfd;
    // Under a keeper: the program's pid, and the pipe that ends its tree
    // with a byte or by closing.
    pid_t program_pid = -1;
    UniqueFd keeper_control;
    bool kill_on_drop = false;
    bool end_group_with_child = false;
    std::optional<ExitStatus> status;  // set once reaped
    std::optional<PipeWriter> stdin_pipe;
    std::optional<PipeReader> stdout_pipe;
    std::optional<PipeReader> stderr_pipe;

    // What launch() started, for every way of starting a child.
    void adopt(detail::Launched&& launched) noexcept {
        pid = launched.pid;
        pidfd = std::move(launched.pidfd);
        program_pid = launched.program_pid;
        keeper_control = std::move(launched.keeper_control);
    }
};

struct ChildAccess {
    static Child make(std::unique_ptr<Child::State> state) noexcept { return Child(std::move(state)); }
};

}  // namespace velquor::platform
