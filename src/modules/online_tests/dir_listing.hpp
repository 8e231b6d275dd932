#pragma once
#include <dirent.h>

#include <memory>

namespace velquor::online_tests {

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};
// An open directory stream, closed when it goes.
using DirListing = std::unique_ptr<DIR, DirClose>;

}  // namespace velquor::online_tests
