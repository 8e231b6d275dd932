#pragma once
// Which program a process id stands for, kills that cannot hit a process
// that merely reuses an old id, and a wait for the end of a process that is
// not this one's child. Used by the child-process registry to stop
// leftovers of an earlier run, and by the update watch.
//
//   auto id = process_identity(child.pid());          // record it
//   ...next run...
//   kill_if_same(entry.pid, entry.path, entry.started);
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velquor::platform {

struct ProcessIdentity {
    // Full path of the running executable, as /proc/<pid>/exe names it.
    std::string exe_path;
    // Start time: clock ticks (sysconf(_SC_CLK_TCK), normally 100 a second)
    // since boot, from field 22 of /proc/<pid>/stat. Exact and never changed
    // by clock adjustments, so equal values mean the same process instance
    // together with exe_path. Never 0 for a process the app started.
    std::uint64_t started = 0;

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// Nothing when the process is gone or cannot be inspected.
std::optional<ProcessIdentity> process_identity(pid_t pid);

// True while pid is the process that started at `started`.
bool still_running(pid_t pid, std::uint64_t started);

// True when both the real and the effective user of the process are this
// process's real user.
bool owned_by_this_user(pid_t pid);

// SIGKILLs pid only if it still runs exe_path (byte for byte), started at
// `started` and is this user's own (owned_by_this_user). The check and the
// signal go through one pidfd, so a process that has ended in between is
// never confused with a newcomer of the same id. True when the signal was
// sent. Does not wait for the end.
bool kill_if_same(pid_t pid, const std::string& exe_path, std::uint64_t started);

// SIGKILLs pid only if it started at `started` (whatever it runs now: a
// program that exec'd is still the same process), and first its process
// group when it leads one (a group keeps its leader's id taken, so it is
// that process's own). Same pidfd guarantee. True when the signal was sent.
bool kill_with_group_if_started(pid_t pid, std::uint64_t started);

// Waits until pid has ended, at most `limit`, without reaping it: for a
// process another one started, which waitpid cannot wait for (a child of
// this process is seen ending too, and stays to be reaped). True when it has
// ended or was gone already; false when it still runs at the limit or
// cannot be watched (a kernel without pidfds).
bool wait_for_end(pid_t pid, std::chrono::milliseconds limit);

}  // namespace velquor::platform
