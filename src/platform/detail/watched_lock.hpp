#pragma once
// Internal: lock_across_instances (platform/file_lock.hpp) with the look at
// the holder given, so tests can step what each look finds.
#include <chrono>

#include "platform/detail/lock_holder_look.hpp"

namespace velquor::platform::detail {

// Locks fd, open on `file`, as lock_across_instances does, looking at the
// holder through `watch` while it waits.
void lock_watched(int fd, LockedFile file, std::chrono::milliseconds limit, LockHolderWatch& watch);

}  // namespace velquor::platform::detail
