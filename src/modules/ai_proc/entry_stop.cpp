#include "modules/ai_proc/entry_stop.hpp"

#include <sys/types.h>

#include <limits>

#include "modules/ai_proc/log_target.hpp"
#include "platform/proc_identity.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_proc {
namespace {

// Ids 0 and beyond the signed range would signal a process group or fail;
// no process of ours has them.
bool usable_pid(std::uint32_t pid) {
    return pid > 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
}

}  // namespace

void stop_entry(const Entry& entry) {
    const auto pid = static_cast<pid_t>(entry.pid);
    // A record without a path names only an executable's file name, which
    // any process of this user may carry: never enough for a kill.
    const bool killed = entry.path && !entry.path->empty() && entry.started != 0 && usable_pid(entry.pid) &&
                        platform::kill_if_same(pid, *entry.path, entry.started);
    if (!killed) log::info(kLogTarget, "[ai] pid {} is not a runtime of ours any more; left alone", entry.pid);
}

}  // namespace velquor::ai_proc
