#pragma once
// Keeps every command that opens a path the page names (the file commands,
// the data-URL reads, the Downloads folder's saves) away from the app's own
// state in its data folder: the folders "ai", "placement_offline" and
// "kept-programs" (the records of running learner programs), the key files
// ".offline_labs.key" and ".placement_offline.key" and every lock file the
// app keeps there ("store.json.lock", ".bundled-compilers.lock", the keys'),
// listed once in platform/protected_entries.hpp.
//
// A path is judged as the kernel will see it: its longest existing leading
// part is resolved with realpath (links, "." and ".." as the kernel takes
// them, so "link/.." is the link target's parent), and the names that do not
// exist yet are added lexically. Both sides are compared lower-cased, whole
// components at a time, so "ai" protects ai/ but not aim/ or ai.txt. An
// existing path whose file has the device and inode of a protected one (a
// hard link to a key file) is refused as well, whatever its name.
#include <filesystem>
#include <string_view>

#include "shell/app_handle.hpp"

namespace velquor::filesystem {

inline constexpr std::string_view kRefusal = "This file belongs to the app and can't be changed from here.";

// The absolute, resolved form of any path, existing or not. Never fails.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// True when `path` is `root` or lies below it (whole components).
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Throws velquor::Error(kRefusal) for a protected path. When the data folder
// cannot be resolved, every path is allowed.
void ensure_path_allowed(const shell::AppHandle& app, std::string_view path);

}  // namespace velquor::filesystem
