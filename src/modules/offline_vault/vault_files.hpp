#pragma once
// The few file-system calls the vault makes, with the system's error texts
// ("No such file or directory (os error 2)").
#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velquor::offline_vault::files {

struct ReadResult {
    int error = 0;                   // errno of the failure, 0 on success
    std::vector<std::uint8_t> bytes;
};
ReadResult read_whole_file(const std::filesystem::path& path);

// Creates or truncates the file, writes all bytes, flushes them to disk and
// closes it. Throws velquor::Error with the system's text.
void write_and_sync(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

struct Listing {
    int error = 0;                 // errno when the folder could not be opened
    std::vector<std::string> names;  // raw entry names, "." and ".." left out
};
Listing list_folder(const std::filesystem::path& folder);

}  // namespace velquor::offline_vault::files
