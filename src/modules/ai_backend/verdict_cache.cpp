/*
 * Keeps the result of a backend probe as JSON, one file per model, so that it can be reused.
 * Loading goes from path to text to parsed verdict, and a failure at any of these steps or a
 * mismatch of build or model yields nothing. Saving runs the other way, and the cpu helpers build
 * a verdict that can be saved like any other.
 */
#include "modules/ai_backend/verdict_cache.hpp"

#include <system_error>

#include "platform/private_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_backend {
namespace {

constexpr std::string_view kLogTarget = "app_lib::modules::ai_backend";

}  // namespace

std::filesystem::path backend_verdict_path(const std::filesystem::path& ai_dir, std::string_view model_id) {
    // The ending is appended as text, so a dot in the id survives: "m-2.5" becomes "m-2.5.json".
    return ai_dir / "backend" / (std::string(model_id) + ".json");
}

std::optional<BackendVerdict> parse_backend_verdict(std::string_view text) {
    try {
        return json::read_text<BackendVerdict>(text);
    } catch (const json::ReadError&) {
        return std::nullopt;
    }
}

std::string backend_verdict_text(const BackendVerdict& verdict) {
    return json::write_pretty(json::write_value(verdict));
}

std::optional<BackendVerdict> load_backend_verdict(const std::filesystem::path& ai_dir, std::string_view build,
                                                   std::string_view model_id) {
    const auto text = read_whole_file_text(backend_verdict_path(ai_dir, model_id));
    if (!text) return std::nullopt;
    auto verdict = parse_backend_verdict(*text);
    if (!verdict) return std::nullopt;
    // The path depends on the model id alone, so a verdict from another build is found under the
    // same name and has to be told apart by its content.
    if (verdict->build != build || verdict->model_id != model_id) {
        log::info(kLogTarget, "[ai] backend verdict is stale (build/model changed); will re-probe");
        return std::nullopt;
    }
    return verdict;
}

void save_backend_verdict(const std::filesystem::path& ai_dir, const BackendVerdict& verdict) {
    // The text is made before the disk is touched, so a failure here leaves folder and file as
    // they were.
    const std::string text = backend_verdict_text(verdict);
    platform::create_owner_only_dirs(ai_dir / "backend");
    write_file_atomic(backend_verdict_path(ai_dir, verdict.model_id), text);
    log::info(kLogTarget, "[ai] backend verdict for {}: {} ({})", verdict.model_id, verdict.backend, verdict.reason);
}

void remove_backend_verdict(const std::filesystem::path& ai_dir, std::string_view model_id) noexcept {
    try {
        std::error_code ec;
        // The error_code form reports a file system failure in ec, which is deliberately not
        // looked at.
        std::filesystem::remove(backend_verdict_path(ai_dir, model_id), ec);
    } catch (...) {
        // Building the path can only fail for want of memory; removing is best effort.
    }
}

BackendVerdict cpu_verdict(std::string build, std::string model_id, std::string reason, const Clock& clock) {
    BackendVerdict v;
    v.backend = "cpu";
    v.build = std::move(build);
    v.model_id = std::move(model_id);
    // Whole seconds, the rest cut off: 1999 ms gives 1.
    v.probed_at = clock.wall_ms() / 1000;
    v.reason = std::move(reason);
    return v;
}

BackendVerdict cpu_verdict_with_reason(std::string_view build, std::string_view model_id, std::string_view reason,
                                       const Clock& clock) {
    return cpu_verdict(std::string(build), std::string(model_id), std::string(reason), clock);
}

}  // namespace velquor::ai_backend
