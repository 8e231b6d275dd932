#pragma once
// The AI runtime state ("ai_runtime"): the download list's address and key, the
// AI folder and its fixed sub-paths, the progress sink, the registry of
// active downloads, the fetch lock and failed-fetch time, and the cached
// selected model. Built once at set-up, shared by every AI command.
//
//   auto ai_runtime = init_ai_runtime(app, settings);      // the app fills settings from its build
//   fs::path model = model_file_path(*ai_runtime, "m1");   // <ai>/models/m1.gguf
//   ai_runtime->progress_sink(progress_event("verifying", "...", 72, "runtime-cpu"));
//
// Everything that differs between the shipped program and a test (address,
// trust roots, clock, the wait limits, free space) is in AiRuntimeSettings.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/minisign.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/cancel_token.hpp"
#include "shell/app_handle.hpp"
#include "types/ai/model_entry.hpp"
#include "types/ai/model_progress.hpp"
#include "util/clock.hpp"
#include "util/json/value.hpp"

namespace velquor::runtime {
class Runtime;
}

namespace velquor::ai_runtime {

using types::ai::AiModelEntry;
using types::ai::ModelProgress;

inline constexpr std::string_view kLogTarget = "app_lib::modules::ai_runtime";
inline constexpr std::string_view kUserAgent = "Velquor-AI/1.0";
inline constexpr std::string_view kManifestPath = "/ai/velquor/manifest.v2.json";

struct AiRuntimeSettings {
    // The download list; its signature is the same address followed by ".sig".
    std::string manifest_url;
    // The plug-in settings of the built-in configuration ("updater" holds
    // the base64 "pubkey").
    json::Object plugins;
    // Trust roots in place of the system's; tests only.
    std::optional<std::filesystem::path> ca_file;
    // Wall clock (cache age) and monotonic clock (failed-fetch window).
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    // Bytes free on the volume of a path; none when it cannot be read.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
    // The bounded waits of a transfer and its silence limit.
    std::chrono::milliseconds tick{250};
    std::chrono::milliseconds silence_limit{45'000};
    // Each request of the list fetch, body included.
    std::chrono::milliseconds manifest_request_limit{15'000};
};

using ProgressSink = std::function<void(const ModelProgress&)>;

struct DownloadEntry {
    runtime::CancelToken cancel_flag;
    bool cancellable = false;
};

using DownloadMap = std::map<std::string, DownloadEntry, std::less<>>;

struct DownloadRegistry {
    std::mutex mutex;
    DownloadMap entries;
};

// The failed network fetches of the list: when the last one was, and how
// many there were, so that a caller that waited for the fetch lock knows one
// failed meanwhile, whatever the clock's resolution.
class FetchFailures {
public:
    void note(std::uint64_t now_ms) {
        std::lock_guard lock(mutex_);
        last_ms_ = now_ms;
        ++count_;
    }
    // The last one is forgotten; the count stays.
    void clear() {
        std::lock_guard lock(mutex_);
        last_ms_.reset();
    }
    // Monotonic milliseconds of the last one.
    std::optional<std::uint64_t> last_ms() const {
        std::lock_guard lock(mutex_);
        return last_ms_;
    }
    std::uint64_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> last_ms_;
    std::uint64_t count_ = 0;
};

// The selected model as last read or written: not loaded (nullopt), or
// loaded with an optional model id.
class SelectedModelCache {
public:
    std::optional<std::optional<std::string>> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::optional<std::string> id) {
        std::lock_guard lock(mutex_);
        value_ = std::move(id);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::optional<std::string>> value_;
};

// Built whole by init_ai_runtime: what it works with is given to the
// constructor and never changes after.
class AiRuntime {
public:
    // `settings.clock` must be set; `rt` must outlive the state (the app's runtime does).
    AiRuntime(AiRuntimeSettings settings, const std::filesystem::path& ai_dir,
              std::optional<crypto::MinisignPublicKey> manifest_key, ProgressSink progress_sink, runtime::Runtime& rt);

    const AiRuntimeSettings settings;
    const std::filesystem::path ai_dir;
    const std::filesystem::path models_dir;
    const std::filesystem::path runtime_dir;
    const std::filesystem::path manifest_path;
    const std::optional<crypto::MinisignPublicKey> manifest_key;
    // The app's runtime, for blocking work (hashing, transfers, pruning).
    runtime::Runtime& rt;

    const std::shared_ptr<DownloadRegistry> downloads = std::make_shared<DownloadRegistry>();
    const std::shared_ptr<std::atomic<std::uint64_t>> cancel_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    FetchFailures fetch_failures;
    runtime::AsyncMutex fetch_lock;
    SelectedModelCache selected;
    // Raised when the app exits: every transfer and hash of the AI runtime
    // watches it beside its own cancel flag.
    runtime::CancelToken exit_token;

    void progress_sink(const ModelProgress& p) const;
    const Clock& clock() const { return *settings.clock; }

private:
    const ProgressSink progress_sink_;
};

// Builds the state: resolves the data folder, reads the manifest key (two
// error log lines when it is missing or unreadable; set-up goes on), creates
// "models" and "runtime". Throws velquor::Error on the first two failures of
// the folder work.
std::shared_ptr<AiRuntime> init_ai_runtime(const shell::AppHandle& app, AiRuntimeSettings settings);

// The manifest key from the plug-in settings, or none (logged).
std::optional<crypto::MinisignPublicKey> read_manifest_key(const json::Object& plugins);

// Sends one record as "ai:model:progress"; a failure to send is ignored.
void emit_model_progress(shell::EventSink& events, const ModelProgress& p);

std::uint64_t now_unix_ms();
// First eight hex digits of the text, lower case; "x" when it has none.
std::string sha_tag(std::string_view sha256);
// "linux-x64" on this build.
std::string platform_key();
bool platform_supported();

std::filesystem::path model_file_path(const AiRuntime& ai_runtime, std::string_view id);
std::filesystem::path model_sha_path(const AiRuntime& ai_runtime, std::string_view id);
std::filesystem::path model_part_path(const AiRuntime& ai_runtime, const AiModelEntry& entry);
std::filesystem::path runtime_folder(const AiRuntime& ai_runtime, std::string_view build, std::string_view backend);
std::filesystem::path runtime_file_path(const AiRuntime& ai_runtime, std::string_view build, std::string_view backend,
                                        std::string_view file);

}  // namespace velquor::ai_runtime
