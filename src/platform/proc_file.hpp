#pragma once
// The one way the app reads a /proc file (velquor-keeper, built on its own
// from standard headers, has its own read loop). Their size shows as 0 before
// they are read, and some sit behind links of the kernel's own (/proc/net,
// /proc/self), so they are neither sized up front nor opened link-free as
// files a user can touch are (util/whole_file.hpp).
//
//   const WholeFile table = read_proc_file("/proc/net/tcp");
//   if (table.error != 0) throw_os_error(table.error);
#include <filesystem>

#include "util/whole_file.hpp"

namespace velquor::platform {

// Its bytes, or the errno of the failing open or read.
WholeFile read_proc_file(const std::filesystem::path& path);

}  // namespace velquor::platform
