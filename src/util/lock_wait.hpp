#pragma once
// Waiting for a lock (flock) that another instance of the app on the same
// data folder may hold. The wait sits in the kernel's queue, so a lock that
// is let go goes to a waiter at once, however often its holders take it;
// the bound, as a database's busy timeout, is only for a holder that does
// not let go: a stopped or stuck one never stops this instance for longer
// than the bound, and the caller then fails with LockBusy, changing nothing.
//
//   if (flock_within(fd, lock_wait_limit()) != 0)
//       errno == EWOULDBLOCK ? throw LockBusy() : throw_os_error(errno);
//
// Given a HolderWatch, a wait that reaches its bound goes on while the
// watch sees the lock's own work (a slow disk's long writes, the lock
// changing hands), and ends at the first look, every half bound, that sees
// none.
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

// Looks at whoever holds a lock a wait is queued for.
class HolderWatch {
public:
    virtual ~HolderWatch() = default;
    // True when the holder did something since the previous look (the first
    // look only takes note). Called on the waiting thread, never in a
    // signal handler.
    virtual bool progressed() noexcept = 0;
};

// A wait whose holder keeps making progress still ends after this many
// bounds, so no holder, however busy, stops a caller for good.
inline constexpr int kLongestWaitInBounds = 12;
// The looks at the holder of such a wait, one every half bound.
inline constexpr int kLooksInLongestWait = 2 * kLongestWaitInBounds;

// An exclusive lock of fd, waiting in the kernel's queue for its holder up
// to `limit` (longer while `watch` sees the holder make progress, see
// above). 0 once held; -1 with errno set otherwise, EWOULDBLOCK when it was
// still held when the wait gave up.
int flock_within(int fd, std::chrono::milliseconds limit, HolderWatch* watch = nullptr) noexcept;

// How many waits have found their lock held so far, in this process (tests
// wait for a wait to begin before they let the holder go).
std::uint64_t lock_waits_begun() noexcept;

}  // namespace velquor
