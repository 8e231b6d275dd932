#pragma once
// When a process started, on the wall clock: from its start in clock ticks
// since boot (/proc/<pid>/stat) and the boot time (the real-time clock less
// the time since boot). A file last changed before this process started
// cannot be one it is still writing.
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace velquor::platform {

// To within a clock tick (10 ms); nothing when /proc cannot tell.
std::optional<std::chrono::system_clock::time_point> process_started_at(pid_t pid);

// This process's start; the time of the first call when /proc cannot tell.
std::chrono::system_clock::time_point process_start_time();

}  // namespace velquor::platform
