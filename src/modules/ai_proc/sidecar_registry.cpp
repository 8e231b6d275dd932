#include "modules/ai_proc/sidecar_registry.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "modules/ai_proc/entry_stop.hpp"
#include "modules/ai_proc/log_target.hpp"
#include "modules/ai_proc/sidecar_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/proc_identity.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_proc {
namespace {

bool app_still_running(const Entry& e) {
    return e.app_pid != 0 && e.app_started != 0 &&
           platform::still_running(static_cast<pid_t>(e.app_pid), e.app_started);
}

}  // namespace

RecordingApp this_app() {
    const pid_t self = ::getpid();
    const auto id = platform::process_identity(self);
    return RecordingApp{static_cast<std::uint32_t>(self), id ? id->started : 0};
}

SidecarGuard::SidecarGuard(SidecarGuard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), pid_(other.pid_) {}

SidecarGuard& SidecarGuard::operator=(SidecarGuard&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = std::exchange(other.registry_, nullptr);
        pid_ = other.pid_;
    }
    return *this;
}

SidecarGuard::~SidecarGuard() { release(); }

void SidecarGuard::release() noexcept {
    if (registry_) std::exchange(registry_, nullptr)->forget(pid_);
}

std::optional<SidecarGuard> SidecarRegistry::track(std::optional<std::uint32_t> pid,
                                                   const std::filesystem::path& executable) {
    if (!pid) return std::nullopt;
    const std::string image = executable.filename().string();
    if (image.empty()) return std::nullopt;

    // A second look at once: /proc can be briefly unreadable while the child
    // finishes its exec. The child is tied to the app's lifetime by its spawn
    // (die_with_app), so there is no job to join here.
    auto identity = platform::process_identity(static_cast<pid_t>(*pid));
    if (!identity) identity = platform::process_identity(static_cast<pid_t>(*pid));
    if (!identity) {
        log::warn(kLogTarget, "[ai] runtime pid {} could not be identified; a crash would leave it to the OS", *pid);
        return SidecarGuard(*this, *pid);
    }

    std::lock_guard lock(list_mutex_);
    list_.push_back(Entry{*pid, utf8_lossy(image), utf8_lossy(identity->exe_path), identity->started, app_.pid,
                          app_.started});
    save(list_);
    return SidecarGuard(*this, *pid);
}

void SidecarRegistry::forget(std::uint32_t pid) noexcept {
    std::lock_guard lock(list_mutex_);
    std::erase_if(list_, [pid](const Entry& e) { return e.pid == pid; });
    save(list_);
}

void SidecarRegistry::stop_leftovers(const std::filesystem::path& ai_dir) {
    std::lock_guard lock(list_mutex_);
    {
        std::lock_guard file_lock(file_mutex_);
        file_ = ai_dir / "sidecars.json";
    }
    rewrite(list_, [](const Entry& e) {
        if (app_still_running(e)) return true;  // another instance's
        if (e.app_pid == 0 || e.app_started == 0) {
            log::info(kLogTarget, "[ai] pid {} was recorded without its app; left alone", e.pid);
            return false;
        }
        log::info(kLogTarget, "[ai] stopping a runtime a previous session left running (pid {})", e.pid);
        stop_entry(e);
        return false;
    });
}

void SidecarRegistry::stop_on_exit() {
    exiting_.store(true);
    std::vector<Entry> taken;
    {
        std::lock_guard lock(list_mutex_);
        taken.swap(list_);
    }
    // The lock is free while killing, so registrations are not held up.
    for (const Entry& e : taken) {
        log::info(kLogTarget, "[ai] stopping runtime pid {} on exit", e.pid);
        stop_entry(e);
    }
    save({});
}

std::vector<Entry> SidecarRegistry::entries() const {
    std::lock_guard lock(list_mutex_);
    return list_;
}

template <typename Keep>
void SidecarRegistry::rewrite(const std::vector<Entry>& entries, Keep keep) noexcept {
    std::lock_guard lock(file_mutex_);
    if (!file_) return;
    try {
        const platform::FileLock across_instances = platform::FileLock::hold(platform::lock_file_beside(*file_));
        std::vector<Entry> all;
        for (Entry& e : read_sidecar_file(*file_))
            if (!ours(e) && keep(e)) all.push_back(std::move(e));
        all.insert(all.end(), entries.begin(), entries.end());
        save_sidecar_file(*file_, all);
    } catch (const LockBusy&) {
        // Another instance held the list past the bound (stopped inside
        // its change): this start goes on without it.
        log::warn(kLogTarget, "[ai] the runtimes list was busy in another window; not written this time");
    } catch (...) {
        // No lock, no write (a folder not there yet): the list in memory
        // stays the truth for this run.
    }
}

void SidecarRegistry::save(const std::vector<Entry>& entries) noexcept {
    // Other apps' entries are judged at a start only.
    rewrite(entries, [](const Entry&) { return true; });
}

}  // namespace velquor::ai_proc
