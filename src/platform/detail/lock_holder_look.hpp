#pragma once
// Internal: how the holder of a file's flock looks from outside, so that a
// wait can tell the lock's own work from everything else its holder does.
// Read from /proc/locks and the holder's own /proc entries, thread by
// thread; what cannot be read counts as "not seen", and an unseen holder or
// thread never counts as working.
//
// Only two things are the lock's work: the lock changing hands, and a
// thread of the holder writing to the disk (its own write_bytes move, or it
// waits on the disk again and again, as one in a long fsync on a slow disk
// does). A thread running (a spinning one), a thread in a disk wait that
// never ends (the cgroup-v1 freezer shows its threads so), or the whole
// process's counters are not: a holder that never lets go shows them as
// well as one that does.
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "util/lock_wait.hpp"

namespace velquor::platform::detail {

struct LockedFile {
    dev_t dev = 0;
    ino_t ino = 0;
    friend auto operator<=>(const LockedFile&, const LockedFile&) = default;
};

// One thread of the holder as it was at a look.
struct ThreadLook {
    pid_t tid = 0;
    char state = '?';                  // R, S, D, T… from its stat line
    bool writes_seen = false;          // its io entry could be read
    std::uint64_t write_bytes = 0;     // what it has written for the disk, its own
    bool switches_seen = false;        // its status entry could be read
    std::uint64_t waits = 0;           // its voluntary context switches: each wait it went into
};

struct HolderLook {
    bool table_read = false;  // /proc/locks could be read
    bool seen = false;        // ... and named a holder whose own entries could be read
    pid_t pid = 0;
    std::uint64_t started = 0;  // clock ticks since boot: another process with a reused id differs
    std::vector<ThreadLook> threads;  // by tid
};

HolderLook look_at_lock_holder(LockedFile file);

// The same holder in both looks (pid and start time).
bool same_holder(const HolderLook& a, const HolderLook& b) noexcept;

// True when `now` shows the lock's own work since `before`: the lock went
// to another holder or was let go, or a thread of the holder wrote for the
// disk or kept waiting on it (in a disk wait now, having gone into other
// waits in between). A holder never seen (its entries unreadable, or in a
// table that names it otherwise) shows none. A holder that is this very
// process counts as working: the lock is this process's own, taken by
// another of its threads, which lets go when its work is done.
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
