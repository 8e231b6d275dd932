#pragma once
// The log target of the code runs. Target strings are a filter contract:
// log settings name them, so they never change.
#include <string_view>

namespace velquor::code_run {

inline constexpr std::string_view kLogTarget = "app_lib::commands::compiler";

}  // namespace velquor::code_run
