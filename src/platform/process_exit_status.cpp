/*
 * Folds a wait status into one signed number, whose sign later decides whether the text mentions a
 * signal.
 */
#include "platform/process_exit_status.hpp"

#include <string.h>
#include <sys/wait.h>

namespace velquor::platform {

ExitStatus ExitStatus::from_wait_status(int status) noexcept {
    // Tested first, because WEXITSTATUS has meaning only after a normal exit.
    if (WIFSIGNALED(status)) return ExitStatus(-WTERMSIG(status));
    return ExitStatus(WEXITSTATUS(status));
}

std::string ExitStatus::text() const {
    std::string out = "exit code: " + std::to_string(code_);
    if (int sig = signal()) {
        // sigdescr_np returns a constant string, unlike strsignal.
        const char* name = ::sigdescr_np(sig);
        out += " (signal " + std::to_string(sig);
        // The name is null for a signal without a description, leaving just its number.
        if (name) out += std::string(": ") + name;
        out += ")";
    }
    return out;
}

}  // namespace velquor::platform
