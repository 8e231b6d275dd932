#pragma once
// One installation of a toolchain at a time: within the process by a task
// lock per toolchain word (shared by every store of the app), across
// processes by a lock on the word's byte of ".bundled-compilers.lock" (an
// open-file-description lock, released by the kernel when a process dies).
//
//   InstallLock lock = co_await InstallLock::acquire(app, lock_path, "gcc");
//   ... install ...                 // released when `lock` ends
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "util/unique_fd.hpp"

namespace velquor::bundled_compilers {

class InstallLock {
public:
    InstallLock() = default;
    InstallLock(InstallLock&&) noexcept = default;
    InstallLock& operator=(InstallLock&&) = delete;

    // Waits until both are held. Throws velquor::Error when the lock file
    // cannot be opened or locked, or the app is closing.
    static runtime::Task<InstallLock> acquire(shell::AppHandle app, std::filesystem::path lock_file, std::string word);

private:
    std::shared_ptr<runtime::AsyncMutex> mutex_;  // keeps the guard's mutex alive
    runtime::AsyncMutex::Guard guard_;
    UniqueFd fd_;  // closing the description drops its lock
};

}  // namespace velquor::bundled_compilers
