// The cached download list, its freshness, and the serial that never goes back.
#include <fmt/core.h>

#include <charconv>
#include <chrono>

#include "modules/ai_runtime/manifest.hpp"
#include "util/ascii_text.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;
namespace {

fs::path signature_path(const AiRuntime& ai_runtime) { return ai_runtime.ai_dir / "manifest.json.sig"; }
fs::path serial_path(const fs::path& ai_dir) { return ai_dir / "manifest.serial"; }

}  // namespace

// A missing, empty or malformed file reads as 0, and no unsigned serial is below 0, so
// check_manifest_serial then accepts any list. One leading plus is removed by hand because
// from_chars does not take it. The whole text must be digits: "+42" with a newline gives 42, while
// "42x" gives 0 because parsing stops before the x. A number too large for 64 bits also gives 0.
std::uint64_t read_manifest_serial(const fs::path& ai_dir) {
    const auto text = read_whole_file_text(serial_path(ai_dir));
    if (!text) return 0;
    std::string_view digits = trim_ascii_space(*text);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t serial = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return serial;
}

// An equal serial passes, so fetching the same list again is fine. With 7 stored, 7 and 8 are
// accepted and 6 throws.
void check_manifest_serial(const AiRuntime& ai_runtime, const AiManifest& list) {
    const std::uint64_t stored = read_manifest_serial(ai_runtime.ai_dir);
    if (list.serial < stored)
        throw Error(fmt::format("manifest rejected: serial {} is older than {}, already used here", list.serial, stored));
}

void record_manifest_serial(const AiRuntime& ai_runtime, std::uint64_t serial) {
    // The stored number only moves up here; an equal or lower serial leaves the file alone. A
    // failed write is logged and not thrown, so the fetch that called this still succeeds.
    if (serial <= read_manifest_serial(ai_runtime.ai_dir)) return;
    try {
        write_file_atomic(serial_path(ai_runtime.ai_dir), std::to_string(serial));
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "[ai] could not record the manifest serial ({})", std::string(e.what()));
    }
}

bool cache_manifest(const AiRuntime& ai_runtime, std::string_view list_bytes, std::string_view signature_bytes) {
    // The old signature has to be read before the write below replaces it, since it is the only
    // copy that can be put back.
    const std::optional<std::string> previous = read_whole_file_text(signature_path(ai_runtime));
    try {
        write_file_atomic(signature_path(ai_runtime), signature_bytes);
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "[ai] could not cache the manifest signature ({}); keeping the previous manifest",
                  std::string(e.what()));
        return false;
    }
    try {
        write_file_atomic(ai_runtime.manifest_path, list_bytes);
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "[ai] could not cache the manifest ({}); keeping the previous one", std::string(e.what()));
        // Without this step the new signature would sit beside the old list, and
        // load_cached_manifest would refuse the pair.
        if (previous) {
            try {
                write_file_atomic(signature_path(ai_runtime), *previous);
            } catch (const std::exception& restore) {
                log::warn(kLogTarget, "[ai] could not restore the previous manifest signature ({})",
                          std::string(restore.what()));
            }
        }
        return false;
    }
    return true;
}

std::optional<AiManifest> load_cached_manifest(const AiRuntime& ai_runtime) {
    const auto list = read_whole_file_text(ai_runtime.manifest_path);
    const auto signature = read_whole_file_text(signature_path(ai_runtime));
    // Both files are needed; one without the other counts as no cache.
    if (!list || !signature || !is_valid_utf8(*signature)) return std::nullopt;
    try {
        // The cached pair goes through the same signature check and rules as a download. Whatever
        // fails, the caller just gets no list and no reason.
        AiManifest parsed = verify_manifest(ai_runtime, *list, *signature);
        if (parsed.serial < read_manifest_serial(ai_runtime.ai_dir)) return std::nullopt;
        return parsed;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AiManifest> load_young_cached_manifest(const AiRuntime& ai_runtime) {
    std::error_code ec;
    // The age comes from the list file alone; a missing or unreadable file ends here as not young.
    const auto written = fs::last_write_time(ai_runtime.manifest_path, ec);
    if (ec) return std::nullopt;
    const auto written_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::file_clock::to_sys(written).time_since_epoch())
                                .count();
    // The subtraction is signed on purpose: a file dated ahead of the clock gives a negative age,
    // which is below the limit of 21,600,000 ms. Unsigned numbers would wrap to a huge age.
    const auto now_ms = static_cast<std::int64_t>(ai_runtime.clock().wall_ms());
    // A time in the future is young.
    if (now_ms - written_ms > static_cast<std::int64_t>(kYoungCacheSeconds) * 1000) {
        return std::nullopt;
    }
    return load_cached_manifest(ai_runtime);
}

bool manifest_fetched_recently(AiRuntime& ai_runtime) {
    const std::optional<std::uint64_t> failed = ai_runtime.fetch_failures.last_ms();
    if (!failed) return false;
    const std::uint64_t now = ai_runtime.clock().monotonic_ms();
    // The first test keeps the unsigned subtraction from wrapping. The division rounds down:
    // 599,999 ms gives 599 and is recent, 600,000 ms gives 600 and is not.
    return now < *failed || (now - *failed) / 1000 < kRecentFailureSeconds;
}

}  // namespace velquor::ai_runtime
