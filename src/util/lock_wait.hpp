#pragma once
// Waiting for a lock (flock) that another instance of the app on the same
// data folder may hold: the wait is bounded, as a database's busy timeout
// is, so a holder that is stopped or stuck never stops this instance for
// longer than the bound; the caller then fails with LockBusy and changes
// nothing.
//
//   if (flock_within(fd, lock_wait_limit()) != 0)
//       errno == EWOULDBLOCK ? throw LockBusy() : throw_os_error(errno);
//
// flock has no timeout of its own: the wait polls, a little less often the
// longer it lasts.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "util/error.hpp"

namespace velquor {

inline constexpr std::chrono::milliseconds kDefaultLockWaitLimit{5000};

inline constexpr std::string_view kLockBusyText =
    "Another window of the app is busy with the same data. Try again in a moment.";

// A lock another instance holds was still held at the bound.
class LockBusy : public Error {
public:
    LockBusy() : Error(std::string(kLockBusyText)) {}
};

// The bound every wait for another instance's lock keeps: 5 s unless set
// (test builds shorten it).
std::chrono::milliseconds lock_wait_limit() noexcept;
void set_lock_wait_limit(std::chrono::milliseconds limit) noexcept;

// An exclusive lock of fd without waiting. False with errno set: EWOULDBLOCK
// while someone holds it.
bool try_flock(int fd) noexcept;

// An exclusive lock of fd, waiting up to `limit` for its holder. 0 once
// held; -1 with errno set otherwise, EWOULDBLOCK when it was still held at
// the bound.
int flock_within(int fd, std::chrono::milliseconds limit) noexcept;

// How many waits have found their lock held so far, in this process (tests
// wait for a wait to begin before they let the holder go).
std::uint64_t lock_waits_begun() noexcept;

}  // namespace velquor
