#pragma once
// Internal: the files of this process whose last wait for their lock gave
// up, and on which holder. While that same holder (pid and start time)
// still has the lock, the next waits give up at once instead of costing a
// bound each, whatever its other threads do, so a door with commands
// queued behind a holder that does not let go answers them all within
// about one bound. The mark ends when the lock is seen free or in another
// holder's hands, and, where the wait gave up on a holder doing nothing for
// the lock, once that holder is seen at the lock's work (a stopped
// instance that goes on writes, and lets go between its writes); a wait
// that gave up at its longest, on a holder at work all along, is not
// waited again for that holder's work. Where the holder cannot be seen, a
// mark lasts one bound.
#include <chrono>

#include "platform/detail/lock_holder_look.hpp"

namespace velquor::platform::detail {

// True when a wait for `file` now would meet the holder it last gave up on.
// Ends the mark otherwise.
bool still_stuck(LockedFile file, std::chrono::milliseconds limit);

// A wait for `file` gave up; `holder` is its last look at the holder, and
// `at_work` whether that look saw progress (the wait ended at its longest).
void mark_stuck(LockedFile file, const HolderLook& holder, bool at_work);

// The lock of `file` was taken.
void forget_stuck(LockedFile file) noexcept;

}  // namespace velquor::platform::detail
