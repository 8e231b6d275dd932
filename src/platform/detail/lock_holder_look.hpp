#pragma once
// Internal: how the holder of a file's flock looks from outside, so that a
// wait can tell the lock's own work from everything else its holder does.
// Read from /proc/locks and the holder's own /proc entries, thread by
// thread; what cannot be read counts as "not seen", and an unseen holder or
// thread never counts as working.
//
// Only two things are the lock's work: the lock changing hands, and the
// work of a thread of the holder that writes for the disk: its own writes
// (write_bytes), and, once it has written, its running (a thread that writes
// the store also reads and encodes it) or its waits on the disk (a long
// fsync on a slow disk); a thread of any kind waiting on the disk again and
// again counts too. A thread that has never written running (a spinning
// one), a disk wait that never ends of a thread that never wrote, the
// freezer's wait (the cgroup-v1 freezer shows its threads in a disk wait,
// in __refrigerator) or the whole process's counters are not: a holder that
// never lets go shows them as well as one that does. A stopped holder going
// on (SIGCONT) counts too: it is about to work again.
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
    std::uint64_t ran = 0;             // its own time on a CPU (ns, or clock ticks where unreadable)
    bool disk_wait = false;            // in D, waiting where the kernel names (never the freezer's wait)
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
// to another holder or was let go, a thread of the holder wrote for the
// disk, or, having written before, ran or waits on the disk now, a thread
// kept waiting on the disk (in a disk wait now, having gone into other
// waits in between), or a stopped holder went on. A holder never seen (its entries unreadable, or in a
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
    // The last look saw progress: a wait that gave up then ended at its
    // longest, on a holder at work.
    bool last_progressed() const noexcept { return last_progressed_; }

private:
    LockedFile file_;
    HolderLook last_;
    bool looked_ = false;
    bool last_progressed_ = false;
};

}  // namespace velquor::platform::detail
