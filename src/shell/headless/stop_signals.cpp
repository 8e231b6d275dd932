#include "shell/headless/stop_signals.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::shell::headless {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the handler works on; input is -1 while no instance is armed.
std::atomic<int> g_input{-1};
std::atomic<int> g_ended{-1};
std::atomic<pid_t> g_reader{0};
std::atomic<bool> g_stopped{false};
std::atomic<int> g_handlers_running{0};  // lets the destructor wait until no handler touches the descriptors

extern "C" void on_stop_signal(int signal) {
    const int saved = errno;
    g_handlers_running.fetch_add(1);
    const int input = g_input.load();
    if (input >= 0) {
        g_stopped.store(true);
        // Every read or poll that looks the descriptor up from now on finds
        // the ended pipe. One already waiting is woken by the signal on its
        // thread: the handlers are SA_RESTART, and the restarted call looks
        // the descriptor up again.
        (void)::dup3(g_ended.load(), input, O_CLOEXEC);
        const pid_t reader = g_reader.load();
        if (::gettid() != reader) (void)::tgkill(::getpid(), reader, signal);
    }
    g_handlers_running.fetch_sub(1);
    errno = saved;
}

[[noreturn]] void fail() {
    throw Error("could not watch for stop signals", std::make_exception_ptr(std::runtime_error(last_os_error_text())));
}

}  // namespace

StopSignals::StopSignals(int in_fd) {
    input_.reset(::fcntl(in_fd, F_DUPFD_CLOEXEC, 0));
    if (!input_) fail();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail();
    ended_.reset(ends[0]);
    ::close(ends[1]);

    g_stopped.store(false);
    g_reader.store(::gettid());
    g_ended.store(ended_.get());
    g_input.store(input_.get());
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &old_[i]);
}

StopSignals::~StopSignals() {
    // A handler running on another thread must be done with the descriptors
    // before they close, and a signal it sent on to this thread must reach
    // this handler, not an old one that may end the process: a pending
    // signal is taken on the way out of the next call into the kernel.
    g_input.store(-1);
    while (g_handlers_running.load() != 0) ::sched_yield();
    sigset_t pending;
    ::sigpending(&pending);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
}

bool StopSignals::stopped() const noexcept { return g_stopped.load(); }

}  // namespace velquor::shell::headless
