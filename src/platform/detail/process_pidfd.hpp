#pragma once
// The pidfd calls of glibc, for platform/ alone (others wait for a process's
// end through platform/proc_identity.hpp). Its <sys/pidfd.h> (2.36) declares
// them without C linkage, so it is included as C; the headers it pulls in
// come first, so that they keep their own C++ declarations.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>

extern "C" {
#include <sys/pidfd.h>
}

namespace velquor::platform::detail {

// A close-on-exec descriptor for the process, or -1 with errno set.
inline int pidfd_open(pid_t pid) { return ::pidfd_open(pid, 0u); }

inline int pidfd_send_signal(int pidfd, int sig) { return ::pidfd_send_signal(pidfd, sig, nullptr, 0u); }

}  // namespace velquor::platform::detail
