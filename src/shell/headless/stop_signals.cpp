#include "shell/headless/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::shell::headless {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_wake_fd{-1};

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const int fd = g_wake_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error("could not watch for stop signals", std::make_exception_ptr(std::runtime_error(last_os_error_text())));
    read_end_.reset(ends[0]);
    write_end_.reset(ends[1]);
    g_wake_fd.store(write_end_.get());
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &old_[i]);
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    g_wake_fd.store(-1);
}

}  // namespace velquor::shell::headless
