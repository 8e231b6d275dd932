/*
 * Takes two locks in a fixed order, first the task mutex of the toolchain word, then that word's
 * byte in the lock file. Because the mutex comes first, at most one task per word in the app polls
 * the file. Waiting on the file suspends the task between attempts instead of blocking a thread.
 */
#include "modules/bundled_compilers/install_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "platform/file_lock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleep.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::bundled_compilers {
namespace {

// The app's task locks, one per toolchain word.
struct InstallMutexes {
    std::mutex mutex;
    // Entries are added on first use and stay, so later callers for a word meet at the same mutex.
    std::map<std::string, std::shared_ptr<runtime::AsyncMutex>> by_word;
};

std::shared_ptr<runtime::AsyncMutex> mutex_for(const shell::AppHandle& app, const std::string& word) {
    app.manage(std::make_shared<InstallMutexes>());
    const auto all = app.state<InstallMutexes>();
    // Guards only the map and is released on return; it is not held while a task waits for the
    // word's lock.
    std::lock_guard lock(all->mutex);
    auto& slot = all->by_word[word];
    if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
    return slot;
}

// Each word locks a byte of its own, so different toolchains install side by side.
off_t byte_of(const std::string& word) {
    static const std::map<std::string, off_t> bytes = {{"gcc", 0}, {"java", 1}, {"node", 2}, {"php", 3}, {"python", 4}};
    const auto it = bytes.find(word);
    return it == bytes.end() ? 5 : it->second;
}

// true: locked; false: another process holds it.
bool try_lock_byte(int fd, off_t byte) {
    // Zeroed because open-file-description locks require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    // An interrupted call counts as busy, so acquire simply tries again after its pause.
    if (errno == EAGAIN || errno == EACCES || errno == EINTR) return false;
    throw_os_error(errno);
}

}  // namespace

runtime::Task<InstallLock> InstallLock::acquire(shell::AppHandle app, std::filesystem::path lock_file,
                                                std::string word) {
    InstallLock held;
    held.mutex_ = mutex_for(app, word);
    held.guard_ = co_await held.mutex_->lock();
    UniqueFd fd = platform::open_lock_file(lock_file);
    const off_t byte = byte_of(word);
    const runtime::CancelToken& exit = app.runtime().exit_token();
    while (!try_lock_byte(fd.get(), byte)) {
        // Looked at only after a failed attempt, so a free byte is still taken while the app is
        // closing.
        if (exit.is_cancelled()) throw Error("the app is closing");
        co_await runtime::sleep(std::chrono::milliseconds(100));
    }
    held.fd_ = std::move(fd);  // the lock belongs to the open description
    co_return held;
}

}  // namespace velquor::bundled_compilers
