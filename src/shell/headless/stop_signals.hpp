#pragma once
// SIGTERM, SIGINT and SIGHUP as the end of an input: the desktop's and a
// terminal's ways of asking the headless door to end, taken like the end of
// its input. fd() reads as the given descriptor does until one of the
// signals comes, and as ended from then on: a read or poll already waiting
// on it, in the thread that made the instance, returns at once, whichever
// thread the signal lands on. So the reader needs nothing but plain reads
// (no second descriptor to watch on every wait).
//
//   StopSignals signals(STDIN_FILENO);
//   while ((n = ::read(signals.fd(), buf, size)) > 0) ...;
//   if (signals.stopped()) ...;  // ended by a signal, not by the writer
//
// One instance at a time, made and read from on the same thread; the old
// handlers come back when it goes. in_fd itself is left as it is.
#include <csignal>

#include "util/unique_fd.hpp"

namespace velquor::shell::headless {

class StopSignals {
public:
    // Throws velquor::Error when the descriptors cannot be made.
    explicit StopSignals(int in_fd);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const noexcept { return input_.get(); }
    // True once one of the signals has come.
    bool stopped() const noexcept;

private:
    UniqueFd input_;  // a duplicate of in_fd, replaced by ended_'s copy at a stop
    UniqueFd ended_;  // a pipe's read end whose write end is closed
    struct sigaction old_[3] = {};
};

}  // namespace velquor::shell::headless
