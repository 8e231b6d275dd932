#pragma once
// Internal: reaps children whose handle went away before they were waited
// for, so that none is left as a zombie.
#include <sys/types.h>

#include "util/unique_fd.hpp"

namespace velquor::platform::detail {

// Hands over an unreaped child (its pidfd may be empty); a background thread
// waits for its end and reaps it. A keeper's control pipe is held open until
// then, so that dropping the handle does not end the program's tree.
void reap_in_background(pid_t pid, UniqueFd pidfd, UniqueFd keeper_control = UniqueFd()) noexcept;

}  // namespace velquor::platform::detail
