#pragma once
// Whole-file reads and writes that never follow a link at the last step of
// the path and accept regular files only, for folders that a page or a user
// can touch. Failures throw velquor::Error with the system's text alone
// ("Too many levels of symbolic links (os error 40)"), for callers to wrap.
#include <filesystem>
#include <string>
#include <string_view>

namespace velquor {

std::string read_file_nofollow(const std::filesystem::path& file);

// The same, refusing text that is not UTF-8 with
// "stream did not contain valid UTF-8".
std::string read_text_file_nofollow(const std::filesystem::path& file);

// Creates the file (mode 0600 when new) or truncates it, then writes all bytes.
void write_file_nofollow(const std::filesystem::path& file, std::string_view bytes);

}  // namespace velquor
