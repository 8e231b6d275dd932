#pragma once
// Opening a file kept where a page or a user can put something else in its
// place. Guarantees:
// - a link as the last name is never followed (ELOOP);
// - the open never blocks: O_NONBLOCK is set while opening, so a FIFO there
//   is refused instead of waited on, and cleared afterwards unless the
//   caller asked for it;
// - only a regular file is handed back: a folder fails with EISDIR, anything
//   else (FIFO, device, socket) with EINVAL, and `not_regular` tells these
//   from the same errno values coming from open(2) itself;
// - O_TRUNC takes effect only once the file is known to be regular, so what
//   is refused is left as it was;
// - O_CLOEXEC is always added; an interrupted open is retried.
// Nothing throws: each caller turns `error` into its own text.
//
//   RegularFile file = open_regular_nofollow(path, O_RDONLY);
//   if (!file) return file.error;
//   read_to_end(file.fd.get(), file.size());
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "util/unique_fd.hpp"

namespace velquor {

struct RegularFile {
    UniqueFd fd;               // empty on failure
    int error = 0;             // errno of the failure, 0 on success
    bool not_regular = false;  // opened, but not a regular file (error is EISDIR or EINVAL)
    struct stat status {};     // the file's status once opened (size 0 after O_TRUNC)

    explicit operator bool() const noexcept { return static_cast<bool>(fd); }
    std::uint64_t size() const noexcept { return static_cast<std::uint64_t>(status.st_size); }
};

// `mode` is used only when flags hold O_CREAT.
RegularFile open_regular_nofollow(const std::filesystem::path& path, int flags, mode_t mode = 0600) noexcept;

// The same for `name` inside the folder open as `folder`.
RegularFile open_regular_nofollow_at(int folder, const char* name, int flags, mode_t mode = 0600) noexcept;

// Creates `path` as a new file open for writing: an existing name (a link
// included) fails with EEXIST and is left as it was. Returns the descriptor,
// or an empty one with errno set.
UniqueFd create_new_nofollow(const std::filesystem::path& path, mode_t mode = 0600) noexcept;

// For a path whose links the caller's check resolved already: opens it
// following no link at all, so a link anywhere on the way (one planted after
// the check, or a dangling one at the end) fails with ELOOP. Kernels without
// openat2 fall back to a link as the last name only. Returns the descriptor,
// or an empty one with errno set; the file's kind is the caller's to check
// (check_regular).
UniqueFd open_no_link_on_the_way(const std::filesystem::path& path, int flags, mode_t mode = 0) noexcept;

// True when an existing entry on the way to `path` (or `path` itself) is a
// link: in a path whose links were resolved, only a dangling one or one made
// since is left.
bool has_link_on_the_way(const std::filesystem::path& path) noexcept;

// The checks after the open, for a descriptor the caller opened itself under
// a stricter rule (with O_NONBLOCK, without O_TRUNC); `flags` are the ones
// the caller wants the file to end up with.
RegularFile check_regular(UniqueFd fd, int flags) noexcept;

}  // namespace velquor
