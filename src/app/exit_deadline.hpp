#pragma once
// The one limit of the whole orderly exit: once armed, the process ends
// with the given status when the exit has not finished in time, whatever
// is still running (a stuck child, a read that never returns).
//
//   ExitDeadline deadline;
//   ... the exit begins: deadline.arm(kExitLimit, status);
//   ... clean-up; leaving the scope disarms it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velquor::app {

class ExitDeadline {
public:
    ExitDeadline() = default;
    ~ExitDeadline();  // disarms: the exit ended in time
    ExitDeadline(const ExitDeadline&) = delete;
    ExitDeadline& operator=(const ExitDeadline&) = delete;

    // Starts the count; later calls change nothing.
    void arm(std::chrono::steady_clock::duration limit, int status) noexcept;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_cv_;
    bool disarmed_ = false;
    bool armed_ = false;
    std::thread watcher_;
};

}  // namespace velquor::app
