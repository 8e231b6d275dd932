#pragma once
// The registry of model-server processes that must not outlive the app: a
// list in memory, written through to "sidecars.json" after every change once
// start-up has named the file, so the next run can stop what a crash left.
// Another instance on the same data folder keeps its entries in the same
// file: each change rewrites only this app's entries, under a lock on
// "sidecars.json.lock" beside it, and a start stops only entries whose app
// has gone. The app uses one process-wide registry (ai_proc.hpp); tests
// make their own.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "modules/ai_proc/sidecar_entry.hpp"

namespace velquor::ai_proc {

class SidecarRegistry;

// The registration of one pid. Releasing it removes every entry with that
// pid (forget). Move-only.
class SidecarGuard {
public:
    SidecarGuard(SidecarRegistry& registry, std::uint32_t pid) noexcept : registry_(&registry), pid_(pid) {}
    SidecarGuard(SidecarGuard&& other) noexcept;
    SidecarGuard& operator=(SidecarGuard&& other) noexcept;
    SidecarGuard(const SidecarGuard&) = delete;
    SidecarGuard& operator=(const SidecarGuard&) = delete;
    ~SidecarGuard();

    std::uint32_t pid() const noexcept { return pid_; }

private:
    void release() noexcept;
    SidecarRegistry* registry_;
    std::uint32_t pid_;
};

// The app an entry was recorded by: its pid and start time (clock ticks
// since boot).
struct RecordingApp {
    std::uint32_t pid = 0;
    std::uint64_t started = 0;
};
// This process; its start time 0 when /proc cannot tell it.
RecordingApp this_app();

class SidecarRegistry {
public:
    // Entries are recorded as the app's; tests name another.
    explicit SidecarRegistry(RecordingApp app = this_app()) : app_(app) {}

    // Records a child right after it was spawned. Nothing (and no guard) when
    // there is no pid or the executable path has no file name. A child whose
    // identity cannot be read is not recorded but still gets a guard.
    std::optional<SidecarGuard> track(std::optional<std::uint32_t> pid, const std::filesystem::path& executable);

    // Removes every entry with this pid and saves the list.
    void forget(std::uint32_t pid) noexcept;

    // Takes the file in ai_dir as the registry's file. What it lists for an
    // app that has gone is stopped (still the same process only) and
    // removed; entries of apps still running stay; entries that name no app
    // (earlier versions) are removed and left alone. Then saves the list.
    void stop_leftovers(const std::filesystem::path& ai_dir);

    // Sets the exiting flag first, then stops every registered child that is
    // still the same process and removes its entries from the file (the file
    // goes once no entry is left).
    void stop_on_exit();

    bool exiting() const noexcept { return exiting_.load(); }
    std::vector<Entry> entries() const;

private:
    bool ours(const Entry& e) const noexcept { return e.app_pid == app_.pid && e.app_started == app_.started; }
    // The file's entries that are not this app's, each of them kept only
    // when keep(entry) says so, followed by `entries`; written under the
    // file's lock. Called with list_mutex_ held, or with a list no one else
    // sees.
    template <typename Keep>
    void rewrite(const std::vector<Entry>& entries, Keep keep) noexcept;
    void save(const std::vector<Entry>& entries) noexcept;

    const RecordingApp app_;

    // Lock order: list_mutex_ before file_mutex_.
    mutable std::mutex list_mutex_;
    std::vector<Entry> list_;
    std::mutex file_mutex_;
    std::optional<std::filesystem::path> file_;
    std::atomic<bool> exiting_{false};
};

}  // namespace velquor::ai_proc
