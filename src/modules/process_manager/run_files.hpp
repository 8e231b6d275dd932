#pragma once
// The files of one interactive run (its source, its program, Java's folder):
// removed, folders with what they hold, when the last owner lets go. Handed
// to spawn_process, they go once the session's program has ended, however
// the session ends (exit, terminate, a later start under its id, the app's
// end); a run that fails before it starts drops them at once.
// Moves are for an owner's hands only, not while another thread removes.
#include <filesystem>
#include <mutex>
#include <vector>

namespace velquor::process_manager {

class RunFiles {
public:
    RunFiles() = default;
    RunFiles(RunFiles&& other) noexcept;
    RunFiles& operator=(RunFiles&& other) noexcept;
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    ~RunFiles();

    void add(std::filesystem::path path);
    // Removes them now; safe from several threads at once.
    void remove_now() noexcept;

private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> paths_;
};

}  // namespace velquor::process_manager
