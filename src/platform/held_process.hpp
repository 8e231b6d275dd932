#pragma once
// A process held from the moment it is named: a kill through the hold
// reaches that process, never a later one that took its number after it
// ended (a pidfd underneath).
//
//   const platform::HeldProcess window(pid);   // before anything is judged
//   ...
//   window.kill();
#include <sys/types.h>

#include "util/unique_fd.hpp"

namespace velquor::platform {

class HeldProcess {
public:
    // Holds nothing when the process is gone already (or the kernel has no
    // pidfds); kill() then does nothing.
    explicit HeldProcess(pid_t pid);

    // SIGKILLs the held process; true when the signal was sent.
    bool kill() const noexcept;

private:
    UniqueFd pidfd_;
};

}  // namespace velquor::platform
