#pragma once
// When this process started, on the wall clock: from its start in clock
// ticks since boot (/proc/self/stat) and the boot time (the real-time clock
// less the time since boot). A file last changed before it cannot be one
// this process is still writing.
#include <chrono>

namespace velquor::platform {

// The time of the first call when /proc cannot be read.
std::chrono::system_clock::time_point process_start_time();

}  // namespace velquor::platform
