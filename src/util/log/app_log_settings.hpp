#pragma once
// The app's own log settings: one file in the log folder, at most 1,000,000
// bytes, one file kept; default level off; the AI modules and the AI
// commands (and everything below them) at Info.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/log/install.hpp"
#include "util/log/level_filter.hpp"

namespace velquor::log {

inline constexpr std::uint64_t kAppLogMaxBytes = 1'000'000;
inline constexpr std::string_view kAppLogFileName = "Velquor.log";

inline constexpr std::array<std::string_view, 7> kAppInfoTargets = {
    "app_lib::modules::ai_backend", "app_lib::modules::ai_machine", "app_lib::modules::ai_proc",
    "app_lib::modules::ai_runtime", "app_lib::modules::ai_server",  "app_lib::modules::ai_speech",
    "app_lib::commands::ai",
};

LevelFilter app_log_filter();
LogSettings app_log_settings(const std::filesystem::path& log_folder);

}  // namespace velquor::log
