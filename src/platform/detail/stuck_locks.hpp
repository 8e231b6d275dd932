#pragma once
// Internal: the files of this process whose last wait for their lock gave up
// on a holder that made no progress. While that holder is still seen as it
// was then, the next waits give up at once instead of costing a bound each,
// so a door with commands queued behind a stopped instance answers them all
// within about one bound. A lock found free, or a holder seen doing
// something, ends the mark; where the holder cannot be seen, a mark lasts
// one bound.
#include <chrono>

#include "platform/detail/lock_holder_look.hpp"

namespace velquor::platform::detail {

// True when a wait for `file` now would meet the holder it last gave up on,
// unchanged. Ends the mark otherwise.
bool still_stuck(LockedFile file, std::chrono::milliseconds limit);

// A wait for `file` gave up; `holder` is its last look at the holder.
void mark_stuck(LockedFile file, const HolderLook& holder);

// The lock of `file` was taken.
void forget_stuck(LockedFile file) noexcept;

}  // namespace velquor::platform::detail
