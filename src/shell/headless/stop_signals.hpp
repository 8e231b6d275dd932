#pragma once
// SIGTERM, SIGINT and SIGHUP as the end of an input: the desktop's and a
// terminal's ways of asking the headless door to end, taken like the end of
// its input. A signal, on whichever thread it lands, makes fd() readable (a
// self-pipe), so a reader waiting in poll() on its input and on fd() wakes.
//
//   StopSignals signals;
//   FdLineReader reader(STDIN_FILENO, signals.fd());
//   while (auto line = reader.next()) ...;
//   if (signals.stopped()) ...;  // ended by a signal, not by the writer
//
// One instance at a time; the old handlers come back when it goes.
#include <csignal>

namespace velquor::shell::headless {

class StopSignals {
public:
    // Throws velquor::Error when the pipe cannot be made.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once one of the signals has come; never read here.
    int fd() const noexcept;
    // True once one of the signals has come.
    bool stopped() const noexcept;

private:
    struct sigaction old_[3] = {};
};

}  // namespace velquor::shell::headless
