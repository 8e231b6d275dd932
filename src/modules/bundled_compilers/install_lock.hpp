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
#include <utility>

#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::bundled_compilers {

class InstallLock {
public:
    InstallLock() = default;
    InstallLock(InstallLock&& o) noexcept
        : mutex_(std::move(o.mutex_)), guard_(std::move(o.guard_)), fd_(std::exchange(o.fd_, -1)) {}
    InstallLock& operator=(InstallLock&&) = delete;
    ~InstallLock();

    // Waits until both are held. Throws velquor::Error when the lock file
    // cannot be opened or locked, or the app is closing.
    static runtime::Task<InstallLock> acquire(shell::AppHandle app, std::filesystem::path lock_file, std::string word);

private:
    std::shared_ptr<runtime::AsyncMutex> mutex_;  // keeps the guard's mutex alive
    runtime::AsyncMutex::Guard guard_;
    int fd_ = -1;
};

}  // namespace velquor::bundled_compilers
