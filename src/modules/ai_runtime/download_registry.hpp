#pragma once
// The registry of active downloads: one registration per download key
// ("runtime-<backend>" or a model id), each with its cancel flag. Dropping
// the guard is the only way a key leaves the map.
//
//   const std::uint64_t snapshot = ai_runtime.cancel_counter->load();   // first thing in a command
//   DownloadGuard guard = begin_download("m1", ai_runtime, snapshot);  // throws when m1 is active
//   download_to_part(..., guard.cancel_flag(), ...);
//   cancel_all_downloads(ai_runtime);                                    // ai_model_cancel
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/ai_runtime/ai_runtime.hpp"

namespace velquor::ai_runtime {

inline constexpr std::string_view kAlreadyInProgress = "That download is already in progress.";

class DownloadGuard {
public:
    DownloadGuard(std::string key, std::shared_ptr<DownloadRegistry> registry, runtime::CancelToken flag);
    DownloadGuard(DownloadGuard&& other) noexcept = default;
    DownloadGuard& operator=(DownloadGuard&& other) noexcept;
    DownloadGuard(const DownloadGuard&) = delete;
    DownloadGuard& operator=(const DownloadGuard&) = delete;
    ~DownloadGuard();

    const std::string& key() const noexcept { return key_; }
    const runtime::CancelToken& cancel_flag() const noexcept { return flag_; }

private:
    void release() noexcept;

    std::string key_;
    std::shared_ptr<DownloadRegistry> registry_;
    runtime::CancelToken flag_;
};

// Registers key. With a snapshot the entry is cancellable, and its flag
// starts raised when a cancel came after the snapshot was taken. Throws
// velquor::Error("That download is already in progress.") when the key is
// registered already.
DownloadGuard begin_download(std::string_view key, const AiRuntime& ai_runtime, std::optional<std::uint64_t> snapshot);

// Adds one to the cancel counter, then raises the flag of every cancellable entry.
void cancel_all_downloads(const AiRuntime& ai_runtime);

bool is_downloading(const AiRuntime& ai_runtime, std::string_view key);
// Some cancellable entry's key begins with "runtime-".
bool runtime_download_active(const AiRuntime& ai_runtime);

}  // namespace velquor::ai_runtime
