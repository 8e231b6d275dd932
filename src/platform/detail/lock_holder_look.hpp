#pragma once
// Internal: how the holder of a file's flock looks from outside, so that a
// wait can tell a holder making progress from one that makes none (stopped,
// or stuck while it sleeps). Read from /proc/locks and the holder's own
// /proc entries; what cannot be read counts as "not seen", and an unseen
// holder never counts as making progress.
#include <sys/types.h>

#include <cstdint>

#include "util/lock_wait.hpp"

namespace velquor::platform::detail {

struct LockedFile {
    dev_t dev = 0;
    ino_t ino = 0;
    friend auto operator<=>(const LockedFile&, const LockedFile&) = default;
};

struct HolderLook {
    bool table_read = false;  // /proc/locks could be read
    bool seen = false;        // ... and named a holder whose own entries could be read
    pid_t pid = 0;
    std::uint64_t started = 0;    // clock ticks since boot: another process with a reused id differs
    std::uint64_t cpu_ticks = 0;  // user and system time of the whole process
    std::uint64_t io = 0;         // its read and write calls and bytes, all added up
    bool at_work = false;         // a thread running (R) or waiting on the disk (D) right now
    bool stopped = false;         // a thread stopped (T, t): by SIGSTOP or a debugger
};

HolderLook look_at_lock_holder(LockedFile file);

// True when `now` shows the holder did something since `before`: the lock
// went to another holder or was let go, the holder spent CPU time, made
// read or write calls, was stopped or went on, or is at work right now. (A
// process's CPU time counts in ticks of 10 ms: one that has just gone on may
// show none yet.) A holder never seen
// (its entries unreadable, or in a table that names it otherwise) shows no
// progress. A holder
// that is this very process counts as busy: its own looks would move its
// counters.
bool made_progress(const HolderLook& before, const HolderLook& now) noexcept;

// A HolderWatch for flock_within over one file, keeping its last look.
class LockHolderWatch : public HolderWatch {
public:
    explicit LockHolderWatch(LockedFile file) noexcept : file_(file) {}
    bool progressed() noexcept override;
    const HolderLook& last_look() const noexcept { return last_; }

private:
    LockedFile file_;
    HolderLook last_;
    bool looked_ = false;
};

}  // namespace velquor::platform::detail
