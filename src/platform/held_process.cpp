/*
 * Opens a pidfd for a positive pid at construction, then sends SIGKILL through that same
 * descriptor.
 */
#include "platform/held_process.hpp"

#include "platform/detail/process_pidfd.hpp"

namespace velquor::platform {

HeldProcess::HeldProcess(pid_t pid) : pidfd_(pid > 0 ? detail::pidfd_open(pid) : -1) {}

bool HeldProcess::kill() const noexcept { return pidfd_ && detail::pidfd_send_signal(pidfd_.get(), SIGKILL) == 0; }

}  // namespace velquor::platform
