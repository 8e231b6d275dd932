#pragma once
// An exclusive lock on a lock file, for a read-change-write of a file that
// another instance of the app on the same data folder may change too: the
// whole sequence runs under it, so neither instance writes over a change
// it never read.
//
//   const FileLock across_instances = FileLock::hold(lock_file_beside(store));  // waits, bounded
//   ... read store, change it, replace it atomically ...
//
// The wait for another holder queues in the kernel and is bounded
// (util/lock_wait.hpp): a holder that lets go hands the lock on, one whose
// own writes go on (a slow disk) is waited for, up to the longest wait, and
// one that does not let go otherwise, whatever its other threads do, costs
// the caller the bound, then LockBusy ("Another window of the app is busy
// …"), before anything is read or changed. Only the first wait meets the
// bound: while that holder keeps the lock, this process's later waits for
// the same file give up at once.
//
// The lock belongs to the open file description (flock): separate holders
// exclude each other whether they are processes or threads, and the kernel
// drops it when its holder closes it or dies, so a killed instance never
// leaves the folder locked. The lock file is created 0600, never opened
// through a link, must be a regular file, and stays in place (removing it
// while held would let a second holder in).
#include <chrono>
#include <filesystem>
#include <utility>

#include "util/lock_wait.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform {

class FileLock {
public:
    // Opens (or creates) the lock file and waits until the lock is held, at
    // most lock_wait_limit(). The folder must exist. Throws LockBusy at the
    // bound, velquor::Error as open_lock_file.
    [[nodiscard]] static FileLock hold(const std::filesystem::path& lock_file);
    [[nodiscard]] static FileLock hold(const std::filesystem::path& lock_file, std::chrono::milliseconds limit);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing it releases the lock
};

// Locks fd, open on a file that stays in place and that other instances
// lock too (a lock file, the boot report), waiting as FileLock::hold does.
// Throws LockBusy, or velquor::Error with the system's text.
void lock_across_instances(int fd, std::chrono::milliseconds limit);

// The lock file opened for reading and writing, made 0600 when missing.
// Throws velquor::Error with the system's text ("Too many levels of symbolic
// links (os error 40)"), or, for something else in its place, "the lock file
// <path> is a folder, not a file: remove the folder" / "… is not a regular
// file: remove it".
UniqueFd open_lock_file(const std::filesystem::path& lock_file);

// "<file>.lock" in the folder of `file`.
std::filesystem::path lock_file_beside(const std::filesystem::path& file);

}  // namespace velquor::platform
