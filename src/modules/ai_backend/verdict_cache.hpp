#pragma once
// The backend verdicts on disk: one file per model, "backend/<model id>.json"
// in the AI folder, each replaced whole through a temporary file and a
// rename, so a reader sees the old verdict or the new one.
//
//   if (auto v = load_backend_verdict(ai_dir, list.runtime.build, model.id)) use(v->backend);
//   save_backend_verdict(ai_dir, cpu_verdict(build, model.id, "no Vulkan loader"));
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "types/ai/backend_verdict.hpp"
#include "util/clock.hpp"

namespace velquor::ai_backend {

using types::ai::BackendVerdict;

std::filesystem::path backend_verdict_path(const std::filesystem::path& ai_dir, std::string_view model_id);

// A verdict by the file's reading rules (one object or array, nothing but
// white space after it); nothing when the text is no valid verdict.
std::optional<BackendVerdict> parse_backend_verdict(std::string_view text);

// The text a verdict is saved as: two-space indent, no final line break.
std::string backend_verdict_text(const BackendVerdict& verdict);

// The model's verdict when it holds for this build and this model. An
// unreadable or invalid file gives nothing silently; a verdict of another
// build or model gives nothing, logs that it is stale, and stays on disk.
std::optional<BackendVerdict> load_backend_verdict(const std::filesystem::path& ai_dir, std::string_view build,
                                                   std::string_view model_id);

// Creates the "backend" folder when needed. Throws velquor::Error with the
// system's text; the previous file, if any, then stays whole.
void save_backend_verdict(const std::filesystem::path& ai_dir, const BackendVerdict& verdict);

// Deletes the model's verdict; a missing file and any failure are ignored.
void remove_backend_verdict(const std::filesystem::path& ai_dir, std::string_view model_id) noexcept;

// A "cpu" verdict made now, without speed fields.
BackendVerdict cpu_verdict(std::string build, std::string model_id, std::string reason,
                           const Clock& clock = system_clock());
BackendVerdict cpu_verdict_with_reason(std::string_view build, std::string_view model_id, std::string_view reason,
                                       const Clock& clock = system_clock());

}  // namespace velquor::ai_backend
