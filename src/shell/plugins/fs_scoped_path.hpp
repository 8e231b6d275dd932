#pragma once
// Internal to the file plug-in: turning a path the front end sent into the
// path to act on, after the scope check.
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "config/path_scope.hpp"
#include "util/json/value.hpp"
#include "util/unique_fd.hpp"

namespace velquor::shell::plugins::fs_detail {

// The path with its links followed; "forbidden path: <given>" when refused.
std::filesystem::path scoped_target(const config::PathScope& scope, const std::string& given);

// For a call that may create what it names: as scoped_target, and refused
// as well when a link is left on the way (a dangling one would send the
// create outside the scope).
std::filesystem::path scoped_new_target(const config::PathScope& scope, const std::string& given);

// Opens a scoped path without following any link, which must be a regular
// file and none the scope refuses under another name (a hard link): "forbidden
// path: <given>" for a link or a refused file, "failed to open <path> (...)"
// for the rest. O_TRUNC takes effect only once the file has passed.
UniqueFd open_regular_file(const config::PathScope& scope, const std::filesystem::path& path,
                                     const std::string& given, int flags, mode_t mode = 0644);

// The entry itself (a link is not followed at the last step), for commands
// that act on a name: lstat, remove, rename. Its target must be allowed too.
std::filesystem::path scoped_entry(const config::PathScope& scope, const std::string& given);

// Refuses a folder that holds anything the scope refuses, so that removing
// or moving it cannot take a protected folder with it.
void require_whole_tree_allowed(const config::PathScope& scope, const std::filesystem::path& dir);

// "<what> <path> (<system text>)" for the calling thread's errno.
[[noreturn]] void fail_os(const std::string& what, const std::filesystem::path& path);

// "failed to write <path> (<text>)" for a write_all failure.
[[noreturn]] void fail_write(int err, const std::filesystem::path& path);

json::Value stat_json(const struct stat& st);

}  // namespace velquor::shell::plugins::fs_detail
