#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {

FileLock FileLock::hold(const std::filesystem::path& lock_file) {
    RegularFile file = open_regular_nofollow(lock_file, O_RDWR | O_CREAT, 0600);
    if (!file) throw_os_error(file.error);
    while (::flock(file.fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw_os_error(errno);
    }
    return FileLock(std::move(file.fd));
}

std::filesystem::path lock_file_beside(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

}  // namespace velquor::platform
