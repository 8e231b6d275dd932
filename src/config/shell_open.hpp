#pragma once
// The shell plug-in's rule for the targets of its `open` operation: mail,
// telephone and web addresses only.
#include <string_view>

namespace velquor::config {

inline constexpr std::string_view kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

bool shell_open_allowed(std::string_view target);
// Throws velquor::Error when the target does not match; nothing is opened.
void require_shell_open(std::string_view target);

}  // namespace velquor::config
