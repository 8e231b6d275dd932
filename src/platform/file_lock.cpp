#include "platform/file_lock.hpp"

#include <fcntl.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {

UniqueFd open_lock_file(const std::filesystem::path& lock_file) {
    RegularFile file = open_regular_nofollow(lock_file, O_RDWR | O_CREAT, 0600);
    if (file) return std::move(file.fd);
    // Left by hand or by an older version: the system's "Is a directory"
    // would not tell the user which entry stands in the way.
    if (file.error == EISDIR)
        throw Error("the lock file " + lock_file.string() + " is a folder, not a file: remove the folder");
    if (file.not_regular) throw Error("the lock file " + lock_file.string() + " is not a regular file: remove it");
    throw_os_error(file.error);
}

FileLock FileLock::hold(const std::filesystem::path& lock_file) { return hold(lock_file, lock_wait_limit()); }

FileLock FileLock::hold(const std::filesystem::path& lock_file, std::chrono::milliseconds limit) {
    UniqueFd fd = open_lock_file(lock_file);
    if (flock_within(fd.get(), limit) != 0) {
        if (errno == EWOULDBLOCK) throw LockBusy();
        throw_os_error(errno);
    }
    return FileLock(std::move(fd));
}

std::filesystem::path lock_file_beside(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

}  // namespace velquor::platform
