#pragma once
// Whether two stat records describe one file: the same device and inode,
// whatever names led to them (a hard link, a rename meanwhile, a path with
// links on the way). The one comparison for "is this still the entry I
// made", "is the target the source itself" and "is this a protected file
// under another name".
//
//   struct stat held {}, named {};
//   if (::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && same_file(held, named)) ...
#include <sys/stat.h>

namespace velquor {

constexpr bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace velquor
