/*
 * Starts a watcher thread that ends the process at the deadline unless the destructor sets
 * disarmed_ first, with mutex_ guarding the flags on both sides.
 */
#include "app/exit_deadline.hpp"

#include <unistd.h>

#include <cstdio>

namespace velquor::app {

void ExitDeadline::arm(std::chrono::steady_clock::duration limit, int status) noexcept {
    std::lock_guard lock(mutex_);
    if (armed_) return;
    armed_ = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    try {
        watcher_ = std::thread([this, deadline, status] {
            std::unique_lock wait_lock(mutex_);
            // Waiting gives mutex_ back, so the destructor can set the flag; the predicate also
            // catches a flag set before the wait began.
            if (disarmed_cv_.wait_until(wait_lock, deadline, [this] { return disarmed_; })) return;
            std::fputs("velquor: the exit did not finish in time; ending now\n", stderr);
            std::fflush(stderr);
            ::_exit(status);
        });
    } catch (...) {
        // No thread to spare: the exit goes on unwatched.
    }
}

ExitDeadline::~ExitDeadline() {
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    disarmed_cv_.notify_all();
    // Not joinable when arm was never called or no thread could be started.
    if (watcher_.joinable()) watcher_.join();
}

}  // namespace velquor::app
