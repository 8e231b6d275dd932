#include "modules/ai_proc/sidecar_registry.hpp"

#include <sys/types.h>

#include <algorithm>
#include <utility>

#include "modules/ai_proc/entry_stop.hpp"
#include "modules/ai_proc/log_target.hpp"
#include "modules/ai_proc/sidecar_file.hpp"
#include "platform/proc_identity.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_proc {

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
    list_.push_back(Entry{*pid, utf8_lossy(image), utf8_lossy(identity->exe_path), identity->started});
    save(list_);
    return SidecarGuard(*this, *pid);
}

void SidecarRegistry::forget(std::uint32_t pid) noexcept {
    std::lock_guard lock(list_mutex_);
    std::erase_if(list_, [pid](const Entry& e) { return e.pid == pid; });
    save(list_);
}

void SidecarRegistry::stop_leftovers(const std::filesystem::path& ai_dir) {
    const std::filesystem::path file = ai_dir / "sidecars.json";
    for (const Entry& e : read_sidecar_file(file)) {
        log::info(kLogTarget, "[ai] stopping a runtime a previous session left running (pid {})", e.pid);
        stop_entry(e);
    }
    {
        std::lock_guard lock(file_mutex_);
        file_ = file;
    }
    std::lock_guard lock(list_mutex_);
    save(list_);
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

void SidecarRegistry::save(const std::vector<Entry>& entries) noexcept {
    std::lock_guard lock(file_mutex_);
    if (file_) save_sidecar_file(*file_, entries);
}

}  // namespace velquor::ai_proc
