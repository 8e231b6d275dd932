#pragma once
// Installing one model file of the download list: the file found in place
// (checked by its record, or hashed once when the record is missing), or a
// resumable transfer into its part file, the SHA-256 check, the move into
// place and the record. Every failure is the AiFailure (or plain error) the
// learner sees.
//
//   fs::path model = co_await install_model_file(ai_runtime, entry, snapshot);
//   co_await install_model_file(ai_runtime, entry, snapshot, stop_server_using_it);
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "runtime/task.hpp"

namespace velquor::ai_runtime {

inline constexpr std::string_view kNotForThisComputer = "The assistant is not available on this type of computer.";
inline constexpr std::string_view kModelArrivedDamaged =
    "The download arrived damaged. Your network may be modifying downloads.";

// Run just before an existing model file is replaced (frees the file).
using BeforeReplace = std::function<runtime::Task<void>()>;

runtime::Task<std::filesystem::path> install_model_file(AiRuntime& ai_runtime, AiModelEntry entry,
                                                        std::optional<std::uint64_t> snapshot,
                                                        BeforeReplace before_replace = {});

}  // namespace velquor::ai_runtime
