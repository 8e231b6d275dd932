#pragma once
// SIGTERM, SIGINT and SIGHUP as a readable descriptor: the desktop's and a
// terminal's ways of asking the headless door to end, taken like the end of
// its input. One instance at a time; the old handlers come back when it goes.
#include <csignal>

#include "util/unique_fd.hpp"

namespace velquor::shell::headless {

class StopSignals {
public:
    // Throws velquor::Error when the pipe cannot be made.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once one of the signals has come.
    int fd() const noexcept { return read_end_.get(); }

private:
    UniqueFd read_end_;
    UniqueFd write_end_;
    struct sigaction old_[3] = {};
};

}  // namespace velquor::shell::headless
