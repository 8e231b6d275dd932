#pragma once
// Internal: reaps children whose handle went away before they were waited
// for, so that none is left as a zombie.
#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace velquor::platform::detail {

// Hands over an unreaped child (its pidfd may be empty); a background thread
// waits for its end and reaps it.
void reap_in_background(pid_t pid, UniqueFd pidfd) noexcept;

}  // namespace velquor::platform::detail
