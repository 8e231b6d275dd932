/*
 * Carries a descriptor across an exec as its number plus inode, and takes it back only if that
 * number still has the same inode and the expected file type.
 */
#include "platform/passed_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace velquor::platform {
namespace {

// 0 means failure, which is why take_passed refuses an inode of 0.
ino_t passed_inode(int fd, mode_t kind) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != kind) return 0;
    return st.st_ino;
}

mode_t passed_mode(PassedKind kind) { return kind == PassedKind::Pipe ? S_IFIFO : S_IFSOCK; }

}  // namespace

std::string pass_on(const std::string& name, int fd) {
    struct stat st {};
    (void)::fstat(fd, &st);
    ::fcntl(fd, F_SETFD, 0);
    return name + "=" + std::to_string(fd) + ":" + std::to_string(st.st_ino);
}

int take_passed(const char* name, PassedKind kind) {
    const char* value = std::getenv(name);
    if (!value) return -1;
    int fd = -1;
    unsigned long long ino = 0;
    // Parsed before unsetenv, which may invalidate value; "7:4242" gives fd 7 and inode 4242.
    const bool read = std::sscanf(value, "%d:%llu", &fd, &ino) == 2;
    ::unsetenv(name);
    if (!read || fd < 0 || ino == 0 || passed_inode(fd, passed_mode(kind)) != static_cast<ino_t>(ino)) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// Nothing is compared here, so the number must have no other owner.
UniqueFd take_given(int number) {
    ::fcntl(number, F_SETFD, FD_CLOEXEC);
    return UniqueFd(number);
}

}  // namespace velquor::platform
