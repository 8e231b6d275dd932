#pragma once
// Waiting for a child a test expects the app to have ended.
#include <sys/types.h>

namespace velquor::testing {

// True once the process is gone, or has ended and is not yet reaped by
// whoever inherited it, within about five seconds.
bool process_gone(pid_t pid);

}  // namespace velquor::testing
