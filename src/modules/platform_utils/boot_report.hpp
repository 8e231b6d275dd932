#pragma once
// The front end's boot report: "[<unix seconds>] <line>\n" appended to
// <data>/boot-report.log. An entry is whole or absent: one that cannot be
// written whole (a full disk) is cut off again and its error reported.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/fd_io.hpp"

namespace velquor::platform_utils {

std::string boot_report_entry(std::int64_t unix_seconds, std::string_view line);

// Throws velquor::Error with the system's text ("No space left on device
// (os error 28)").
void boot_report(const std::filesystem::path& data_dir, std::string_view line);

// The same through `write_call` in place of write(2), for tests that fill
// the disk part way through an entry.
using WriteCall = velquor::WriteCall;
void boot_report(const std::filesystem::path& data_dir, std::string_view line, const WriteCall& write_call);

}  // namespace velquor::platform_utils
