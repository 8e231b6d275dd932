#include "platform/own_fault.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

namespace velquor::platform {
namespace {

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

std::atomic<void (*)() noexcept> g_note{nullptr};
struct sigaction g_before[std::size(kFaults)];

void on_fault(int sig, siginfo_t* info, void*) {
    const bool own = info->si_code > 0 || info->si_pid == ::getpid();
    if (own)
        if (const auto note = g_note.exchange(nullptr)) note();
    for (std::size_t i = 0; i < std::size(kFaults); ++i)
        if (kFaults[i] == sig) ::sigaction(sig, &g_before[i], nullptr);
    // The kernel's fault comes again as the instruction runs again; a sent or
    // raised one is sent again, waiting until this handler returns.
    if (info->si_code <= 0) ::raise(sig);
}

}  // namespace

void on_own_fault(void (*note)() noexcept) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    g_note = note;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kFaults); ++i) ::sigaction(kFaults[i], &action, &g_before[i]);
}

}  // namespace velquor::platform
