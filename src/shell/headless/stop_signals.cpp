#include "shell/headless/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::shell::headless {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// One pipe for the process's life: a handler on another thread may still be
// writing to it when an instance goes, so it is never closed (and so never
// replaced by another file under the same number).
int g_wake[2] = {-1, -1};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_stopped{false};

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    if (g_armed.load()) {
        g_stopped.store(true);
        (void)::write(g_wake[1], "s", 1);  // non-blocking: a full pipe already wakes the reader
    }
    errno = saved;
}

[[noreturn]] void fail() {
    throw Error("could not watch for stop signals", os_error_cause(errno));
}

void make_wake_pipe() {
    static std::once_flag made;
    static int error = 0;
    std::call_once(made, [] {
        if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) error = errno;
    });
    if (error != 0) {
        errno = error;
        fail();
    }
}

// What an earlier instance's signal left in the pipe.
void drain_wake_pipe() {
    char bytes[64];
    while (::read(g_wake[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

StopSignals::StopSignals() {
    make_wake_pipe();
    drain_wake_pipe();
    g_stopped.store(false);
    g_armed.store(true);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &old_[i]);
}

StopSignals::~StopSignals() {
    g_armed.store(false);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
}

int StopSignals::fd() const noexcept { return g_wake[0]; }

bool StopSignals::stopped() const noexcept { return g_stopped.load(); }

}  // namespace velquor::shell::headless
