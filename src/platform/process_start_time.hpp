#pragma once
// When a process started, on the wall clock: from its start in clock ticks
// since boot (/proc/<pid>/stat) and the boot time (the real-time clock less
// the time since boot). A file last changed before this process started
// cannot be one it is still writing.
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace velquor::platform {

// To within a clock tick (10 ms); nothing when /proc cannot tell.
std::optional<std::chrono::system_clock::time_point> process_started_at(pid_t pid);

// This process's start; the time of the first call when /proc cannot tell.
std::chrono::system_clock::time_point process_start_time();

// What process_started_at works out from its readings: the real-time clock
// and the time since boot read together, the start in ticks since boot and
// the ticks per second. To the nanosecond of the readings, so the start of a
// process is not moved by the fraction of a second at which the boot fell.
std::chrono::system_clock::time_point started_at(timespec real_now, timespec since_boot_now, std::uint64_t ticks,
                                                 long ticks_per_second);

}  // namespace velquor::platform
