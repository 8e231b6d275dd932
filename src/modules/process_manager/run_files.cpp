/*
 * Owns a list of paths and deletes them from disk on request, when assigned over, or at
 * destruction.
 */
#include "modules/process_manager/run_files.hpp"

#include <system_error>
#include <utility>

namespace velquor::process_manager {

// The source is left empty, so its destructor deletes nothing.
RunFiles::RunFiles(RunFiles&& other) noexcept : paths_(std::exchange(other.paths_, {})) {}

RunFiles& RunFiles::operator=(RunFiles&& other) noexcept {
    // Without this check a self-move would delete its own files.
    if (this != &other) {
        remove_now();
        paths_ = std::exchange(other.paths_, {});
    }
    return *this;
}

RunFiles::~RunFiles() { remove_now(); }

void RunFiles::add(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(std::move(path));
}

void RunFiles::remove_now() noexcept {
    std::vector<std::filesystem::path> paths;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock hands each path to one caller, and the deletion itself runs
        // unlocked.
        paths.swap(paths_);
    }
    // Links are removed, never followed; a file already gone is no failure.
    for (const std::filesystem::path& p : paths) {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
    }
}

}  // namespace velquor::process_manager
