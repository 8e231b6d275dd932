/*
 * Builds one fixed set of signals and blocks or unblocks exactly that set in the calling thread's
 * mask, leaving the thread's other signals as they were.
 */
#include "platform/quit_signals.hpp"

#include <pthread.h>

namespace velquor::platform {

sigset_t quit_signal_set() noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&set, sig);
    return set;
}

void hold_quit_signals() noexcept {
    const sigset_t quit = quit_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
}

void let_quit_signals_through() noexcept {
    const sigset_t quit = quit_signal_set();
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

}  // namespace velquor::platform
