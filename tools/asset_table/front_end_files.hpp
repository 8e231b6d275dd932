#pragma once
// Every regular file below the front-end folder, keyed by its relative path.
#include <filesystem>
#include <string>
#include <vector>

namespace velquor::asset_table {

struct FrontEndFile {
    std::string key;  // "/" + relative path with "/" between segments
    std::filesystem::path path;
};

// Sorted by key, so the same folder always gives the same table. Throws
// velquor::Error when the folder cannot be read.
std::vector<FrontEndFile> list_front_end_files(const std::filesystem::path& folder);

}  // namespace velquor::asset_table
