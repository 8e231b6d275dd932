#pragma once
// Internal: the files of this process whose last wait for their lock gave
// up, at the bound or at the longest wait, and on which holder. While that
// same holder (pid and start time) still has the lock, the next waits give
// up at once instead of costing a bound each, whatever it does meanwhile,
// so a door with commands queued behind a holder that does not let go
// answers them all within about one bound. The mark ends when the lock is
// seen free or in another holder's hands; where the holder cannot be seen,
// a mark lasts one bound.
#include <chrono>

#include "platform/detail/lock_holder_look.hpp"

namespace velquor::platform::detail {

// True when a wait for `file` now would meet the holder it last gave up on.
// Ends the mark otherwise.
bool still_stuck(LockedFile file, std::chrono::milliseconds limit);

// A wait for `file` gave up; `holder` is its last look at the holder.
void mark_stuck(LockedFile file, const HolderLook& holder);

// The lock of `file` was taken.
void forget_stuck(LockedFile file) noexcept;

}  // namespace velquor::platform::detail
