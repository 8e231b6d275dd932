#pragma once
#include "modules/ai_proc/sidecar_entry.hpp"

namespace velquor::ai_proc {

// Kills the entry's process only while it is still that process: path,
// start time and owner (this user) all match. Else, and for an entry
// without a path or start time, logs that it is left alone. Does not wait
// for the end.
void stop_entry(const Entry& entry);

}  // namespace velquor::ai_proc
