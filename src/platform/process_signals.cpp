/*
 * Sets SIGPIPE to SIG_IGN under a once_flag, so concurrent first callers return only after it is
 * set.
 */
#include "platform/process_signals.hpp"

#include <signal.h>

#include <mutex>

namespace velquor::platform {

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

}  // namespace velquor::platform
