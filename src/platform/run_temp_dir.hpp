#pragma once
// This run's private temp folder: a fresh "velquor-<uid>-XXXXXX" (mkdtemp,
// mode 0700) in $XDG_RUNTIME_DIR when that names a folder, else in $TMPDIR
// (when absolute) or /tmp. A fresh name per run means no other user can take
// it first, as one could a fixed name in a shared /tmp.
//
//   auto claim = RunTempDir::claim(env);   // throws velquor::Error
//   folders.temp_dir = claim->path();      // removed when the last owner lets go
//
// The run holds a lock on its folder while it lives; the kernel drops it when
// the process ends, however it ends. A claim first removes the folders of
// that name in the same place that earlier runs left: real folders (not
// links) of this user whose lock nobody holds. A live run's folder is left
// alone, so two runs side by side never remove each other's files.
#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "platform/environment.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform {

class RunTempDir {
public:
    static std::shared_ptr<RunTempDir> claim(const EnvLookup& env);

    // The same in a given place (tests).
    static std::shared_ptr<RunTempDir> claim_in(const std::filesystem::path& base);

    RunTempDir(const RunTempDir&) = delete;
    RunTempDir& operator=(const RunTempDir&) = delete;
    // Removes the folder and everything in it.
    ~RunTempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    RunTempDir(std::filesystem::path path, UniqueFd lock);

    std::filesystem::path path_;
    UniqueFd lock_;  // the folder itself, locked while this run lives
};

// Removes what earlier runs left in base (as above); returns how many folders.
int remove_abandoned_run_temp_dirs(const std::filesystem::path& base);

// The same as if this run were the user `uid`'s: the folders of that user's
// name and owner (tests, which can make no folder of another owner without
// root, name themselves another user instead).
int remove_abandoned_run_temp_dirs(const std::filesystem::path& base, uid_t uid);

}  // namespace velquor::platform
