/*
 * Keeps track of running downloads by key, so that a key has one download at a time and a cancel
 * can reach those that allow it. begin_download adds an entry and returns the guard whose release
 * takes it out again. The map is read and changed under the registry's mutex, while the cancel
 * counter is an atomic outside it.
 */
#include "modules/ai_runtime/download_registry.hpp"

#include <utility>

#include "util/error.hpp"

namespace velquor::ai_runtime {

DownloadGuard::DownloadGuard(std::string key, std::shared_ptr<DownloadRegistry> registry, runtime::CancelToken flag)
    : key_(std::move(key)), registry_(std::move(registry)), flag_(std::move(flag)) {}

DownloadGuard& DownloadGuard::operator=(DownloadGuard&& other) noexcept {
    if (this != &other) {
        // Must come before the members are replaced, because release erases by the old key.
        release();
        key_ = std::move(other.key_);
        registry_ = std::move(other.registry_);
        flag_ = std::move(other.flag_);
    }
    return *this;
}

DownloadGuard::~DownloadGuard() { release(); }

void DownloadGuard::release() noexcept {
    // Null after a move, so only the guard that received the registration erases it.
    if (!registry_) return;
    std::lock_guard lock(registry_->mutex);
    registry_->entries.erase(key_);
    registry_.reset();
}

DownloadGuard begin_download(std::string_view key, const AiRuntime& ai_runtime, std::optional<std::uint64_t> snapshot) {
    runtime::CancelToken flag;
    if (snapshot && ai_runtime.cancel_counter->load() != *snapshot) flag.cancel();
    {
        std::lock_guard lock(ai_runtime.downloads->mutex);
        // Lookup and insert share one lock, so two callers cannot both register a key.
        if (ai_runtime.downloads->entries.contains(key)) throw Error(std::string(kAlreadyInProgress));
        ai_runtime.downloads->entries.emplace(std::string(key), DownloadEntry{flag, snapshot.has_value()});
    }
    return DownloadGuard(std::string(key), ai_runtime.downloads, flag);
}

void cancel_all_downloads(const AiRuntime& ai_runtime) {
    // A command that has no entry yet is not found by the loop below, but can see the cancel by
    // comparing the counter with its snapshot, say 5 against 4.
    ai_runtime.cancel_counter->fetch_add(1);
    std::lock_guard lock(ai_runtime.downloads->mutex);
    for (auto& [key, entry] : ai_runtime.downloads->entries) {
        if (entry.cancellable) entry.cancel_flag.cancel();
    }
}

bool is_downloading(const AiRuntime& ai_runtime, std::string_view key) {
    std::lock_guard lock(ai_runtime.downloads->mutex);
    return ai_runtime.downloads->entries.contains(key);
}

bool runtime_download_active(const AiRuntime& ai_runtime) {
    std::lock_guard lock(ai_runtime.downloads->mutex);
    for (const auto& [key, entry] : ai_runtime.downloads->entries) {
        // An entry made without a snapshot does not count here, though is_downloading reports it.
        if (entry.cancellable && key.starts_with("runtime-")) return true;
    }
    return false;
}

}  // namespace velquor::ai_runtime
