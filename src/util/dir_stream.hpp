#pragma once
// An open folder stream, closed when its owner goes (with the descriptor
// fdopendir took over).
//
//   DirStream dir(::opendir(folder.c_str()));
//   if (!dir) return errno;
//   while (const dirent* e = ::readdir(dir.get())) { ... }
#include <dirent.h>

#include <memory>

namespace velquor {

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirClose>;

}  // namespace velquor
