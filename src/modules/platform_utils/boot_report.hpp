#pragma once
// The front end's boot report: "[<unix seconds>] <line>\n" appended to
// <data>/boot-report.log.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velquor::platform_utils {

std::string boot_report_entry(std::int64_t unix_seconds, std::string_view line);

// Throws velquor::Error with the system's text.
void boot_report(const std::filesystem::path& data_dir, std::string_view line);

}  // namespace velquor::platform_utils
