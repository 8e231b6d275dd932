#pragma once
// The files of one model in the models folder (<id>.gguf, its .sha256
// record, <id>.<tag>.gguf.part) and the learner's selected model
// ("selected.json" in the AI folder, cached in memory).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/ai_runtime/ai_runtime.hpp"

namespace velquor::ai_runtime {

// The file is there and its record (or, without one, its size) matches the entry.
bool model_installed(const AiRuntime& ai_runtime, const AiModelEntry& entry);
bool model_file_exists(const AiRuntime& ai_runtime, std::string_view id);
std::uint64_t partial_download_bytes(const AiRuntime& ai_runtime, const AiModelEntry& entry);

// Deletes <id>.gguf, <id>.gguf.sha256 and every part file of the id, each
// logged; stops at the first failure with "could not remove {path}: {error}".
void remove_model_files(const AiRuntime& ai_runtime, std::string_view id);
// Deletes the id's part files other than the entry's current one.
void remove_stale_partials(const AiRuntime& ai_runtime, const AiModelEntry& entry);

std::optional<std::string> read_selected_model(AiRuntime& ai_runtime);
// Throws velquor::Error with the system's text; the memory copy changes first.
void write_selected_model(AiRuntime& ai_runtime, const std::optional<std::string>& id);

// "m1.gguf", "m1.gguf.sha256", "m1.0a1b2c3d.gguf.part" and "m1.gguf.part" all give m1.
std::optional<std::string_view> model_id_from_file_name(std::string_view name);

}  // namespace velquor::ai_runtime
