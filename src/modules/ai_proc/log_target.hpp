/*
 * Holds the log target that this module's messages go under.
 */
#pragma once
#include <string_view>

namespace velquor::ai_proc {

inline constexpr std::string_view kLogTarget = "app_lib::modules::ai_proc";

}  // namespace velquor::ai_proc
