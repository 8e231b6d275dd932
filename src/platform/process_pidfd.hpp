#pragma once
// Internal: pidfd calls through syscall(). The glibc 2.36 header declares
// them without C linkage, so C++ code cannot link against them.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace velquor::platform::detail {

// A close-on-exec descriptor for the process, or -1 with errno set.
inline int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

inline int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u));
}

}  // namespace velquor::platform::detail
