#pragma once
// The processes of this user that run given files, found by the file they
// run (its device and inode, which stay theirs after another file is renamed
// over the name): an update's roll-back ends every process of the new build,
// its program's and its keeper's, before it touches a file they use; its
// confirmation leaves the old build's files while a process of it runs.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace velquor::platform {

struct RunFile {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const RunFile&, const RunFile&) = default;
};

// The file at `path` (links followed), or nothing when it is gone.
std::optional<RunFile> run_file_of(const std::filesystem::path& path);

// SIGKILLs every process of this user that runs one of `files`, all but
// `except`, and waits for each to end (a few seconds at most each: a kill
// ends a process at once unless the kernel holds it). How many it ended.
std::size_t end_processes_running(const std::vector<RunFile>& files, pid_t except);

// True while a process of this user, other than `except`, runs one of `files`.
bool any_process_running(const std::vector<RunFile>& files, pid_t except);

}  // namespace velquor::platform
