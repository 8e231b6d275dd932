#pragma once
#include "modules/ai_proc/sidecar_entry.hpp"

namespace velquor::ai_proc {

// Kills the entry's process only while it is still that process: with a
// path, when path and start time both match (else logs that it is left
// alone); without one, when its executable's file name is still `image`.
// Does not wait for the end.
void stop_entry(const Entry& entry);

}  // namespace velquor::ai_proc
