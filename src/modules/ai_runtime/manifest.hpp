#pragma once
// The signed download list: verification, the rules every entry must pass,
// the cache in the AI folder, the serial that never goes back, and the fetch
// that chooses between cache and network.
//
//   AiManifest list = co_await fetch_manifest(ai_runtime, /*force=*/false);
//
// The fetch fails only with "no internet connection and no cached manifest
// yet"; why the network failed goes to the log.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "net/redirect_rule.hpp"
#include "runtime/task.hpp"
#include "types/ai/manifest.hpp"

namespace velquor::ai_runtime {

using types::ai::AiManifest;

inline constexpr std::string_view kListNotVerified = "The assistant's download list could not be verified. Try again later.";
inline constexpr std::string_view kNoManifest = "no internet connection and no cached manifest yet";
inline constexpr std::uint64_t kManifestCap = 1'048'576;
inline constexpr std::uint64_t kSignatureCap = 16'384;
inline constexpr std::uint64_t kYoungCacheSeconds = 21'600;
inline constexpr std::uint64_t kRecentFailureSeconds = 600;

// 1-128 of [A-Za-z0-9._-], not starting with ".", no "..", and no device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case) before the first ".".
bool is_safe_name(std::string_view name);
// An absolute https address.
bool url_allowed(std::string_view url);
// At most four redirects, each to an https address.
net::RedirectRule redirect_policy();

// Signature first (base64 of a minisign file, white space around it
// ignored), then the JSON, then the rules in order. Throws velquor::Error.
AiManifest verify_manifest(const AiRuntime& ai_runtime, std::string_view list_bytes, std::string_view signature_text);

std::uint64_t read_manifest_serial(const std::filesystem::path& ai_dir);
void check_manifest_serial(const AiRuntime& ai_runtime, const AiManifest& list);
void record_manifest_serial(const AiRuntime& ai_runtime, std::uint64_t serial);

// Writes the signature, then the list; puts the old signature back when the
// list cannot be written. True when both were written.
bool cache_manifest(const AiRuntime& ai_runtime, std::string_view list_bytes, std::string_view signature_bytes);
std::optional<AiManifest> load_cached_manifest(const AiRuntime& ai_runtime);
// The cached list when "manifest.json" is at most six hours old (or dated in the future).
std::optional<AiManifest> load_young_cached_manifest(const AiRuntime& ai_runtime);
// A network fetch failed less than 600 s ago.
bool manifest_fetched_recently(AiRuntime& ai_runtime);

// After a list accepted from the network, prune_unlisted_blocking (see
// prune.hpp) runs on the blocking pool with copies of the folders and the
// list; the fetch does not wait for it. Lists from the cache prune nothing.
runtime::Task<AiManifest> fetch_manifest(AiRuntime& ai_runtime, bool force);

}  // namespace velquor::ai_runtime
