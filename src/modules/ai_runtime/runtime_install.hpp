#pragma once
// Installing a runtime archive of the download list: transfer, check,
// unpacking into "<backend>.tmp", flattening, the swap into
// "<build>/<backend>" and the ready marker, written last.
//
//   fs::path exe = co_await ensure_runtime_installed(ai_runtime, snapshot, build, "cpu", asset);
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "runtime/task.hpp"
#include "types/ai/manifest.hpp"

namespace velquor::ai_runtime {

// Deletes "<backend>.*" files ending in ".zip", ".tar.gz" or ".part" other
// than those kept; failures are ignored.
void remove_stale_archives(const std::filesystem::path& build_dir, std::string_view backend,
                           const std::vector<std::filesystem::path>& keep);

// Files of a folder before its subfolders, links skipped (logged); depth 1
// is the folder itself.
std::optional<std::filesystem::path> find_runtime_file(const std::filesystem::path& folder, std::string_view name,
                                                       unsigned depth);

// Brings the folder holding `exe` (at most three levels down) to the top of
// the staging folder; then `exe` is made executable (0755). Throws velquor::Error.
void flatten_runtime_blocking(const std::filesystem::path& staging, std::string_view exe);

// The unpackers of runtime archives; unsafe entries are skipped with a warning.
void extract_zip_blocking(const std::filesystem::path& archive, const std::filesystem::path& staging);
void extract_tar_gz_blocking(const std::filesystem::path& archive, const std::filesystem::path& staging);

// The installed program's path, or the AiFailure (or plain error) the learner sees.
runtime::Task<std::filesystem::path> ensure_runtime_installed(AiRuntime& ai_runtime, std::optional<std::uint64_t> snapshot,
                                                              std::string build, std::string backend,
                                                              types::ai::AiRuntimeAsset asset);

}  // namespace velquor::ai_runtime
