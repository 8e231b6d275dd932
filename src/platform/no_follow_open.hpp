#pragma once
// Opening a file whose path was checked already, so that no link can send the
// open somewhere else between the check and the open.
#include <sys/types.h>

#include <filesystem>

namespace velquor::platform {

// Opens an absolute path in which every link was resolved by the caller's
// check, following no link at all: a link anywhere on the way (one planted
// after the check, or a dangling one at the end) fails with ELOOP. Kernels
// without openat2 fall back to O_NOFOLLOW on the last name. Returns the
// descriptor, or -1 with errno set.
int open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0) noexcept;

// True when an existing entry on the way to `path` (or `path` itself) is a
// link: in a path whose links were resolved, only a dangling one or one made
// since is left.
bool has_link_on_the_way(const std::filesystem::path& path) noexcept;

}  // namespace velquor::platform
