#pragma once
// A file or folder that is being written holds a lock on itself (flock on
// its own descriptor) for as long as its writer keeps it open, so a
// clean-up at another instance's start tells a live writer's temporary
// entry from one a killed writer left: the kernel drops the lock when its
// holder closes the descriptor or dies.
//
//   Writer:    UniqueFd fd = create_locked_file(temp);    // locked from its making
//              ... write, fsync, rename; closing fd drops the lock
//   Clean-up:  if (std::optional<UnusedEntry> left = claim_unused_entry(dir, name, EntryKind::File)) {
//                  ::unlinkat(dir, name, 0);              // while the lock is held
//              }                                          // in use, gone, another kind: left
//
// Neither side follows a link as the entry's name or waits on a FIFO, and a
// clean-up never waits: what someone holds is skipped. A writer whose new
// entry a clean-up took in the instant between making and locking it gets
// ENOENT and makes another under a new name; its wait for a claim is bounded
// (util/lock_wait.hpp).
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "util/unique_fd.hpp"

namespace velquor {

enum class EntryKind { File, Folder };

// Creates `path` as a new file (0600) open for writing and holds its lock.
// An existing name, a link included, fails with EEXIST and is left as it
// was. Returns an empty descriptor with errno set on failure.
UniqueFd create_locked_file(const std::filesystem::path& path) noexcept;

// Creates `path` as a new folder (0700) and holds its lock until the
// descriptor is closed; the parent must exist. Failures as above.
UniqueFd create_locked_folder(const std::filesystem::path& path) noexcept;

// Locks `fd`, an entry its caller has just made at `path` (a name of its own
// making, e.g. mkdtemp's), and checks that the name still stands for it
// once locked. An empty descriptor and ENOENT when a clean-up took it first
// (or held its claim past the bound); other failures with their errno.
UniqueFd lock_new_entry(UniqueFd fd, const std::filesystem::path& path) noexcept;

struct UnusedEntry {
    UniqueFd fd;  // holds the entry's lock
    struct stat status {};
};

// The entry `name` of the folder open as `folder`, locked, when it is of
// `kind` (never a link) and nobody holds its lock; nullopt when it is in
// use, gone, of another kind or cannot be opened.
std::optional<UnusedEntry> claim_unused_entry(int folder, const char* name, EntryKind kind) noexcept;

}  // namespace velquor
