#pragma once
// Whole-file reading of files the app keeps in folders that pages or the
// user can reach: a link at the path is not followed and anything but a
// regular file is refused, both with the system's text.
#include <filesystem>
#include <string>

namespace velquor {

// The file's bytes. Throws velquor::Error with the system's text alone
// ("No such file or directory (os error 2)", "Is a directory (os error 21)",
// "Too many levels of symbolic links (os error 40)" for a link).
std::string read_regular_file(const std::filesystem::path& path);

// The same, refusing text that is not UTF-8 with
// "stream did not contain valid UTF-8".
std::string read_regular_text_file(const std::filesystem::path& path);

}  // namespace velquor
