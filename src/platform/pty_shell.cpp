/*
 * Picks bash only when access() says this user may execute it.
 */
#include "platform/pty_shell.hpp"

#include <unistd.h>

namespace velquor::platform {

TerminalShell terminal_shell() {
    if (::access("/bin/bash", X_OK) == 0) return {"/bin/bash", {"-i"}};
    return {"/bin/sh", {"-i"}};
}

}  // namespace velquor::platform
