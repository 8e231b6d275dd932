#pragma once
// The front end's key/value store: JSON values under text keys in one file,
// <data>/store.json, written 2-space indented in the order of the entries.
// Every call reads the file afresh; changes are read-modify-write under a
// lock on "store.json.lock" beside it (flock: it keeps out other threads as
// well as other instances on the same folder) and replace the file
// atomically, so a read needs no lock. A file that does not
// parse as an object reads as an empty store and is set aside as
// "store.json.corrupt-<unix ms>" before a change replaces it.
//
// Failures throw velquor::Error with the text the command answers: the
// resolver's text, the system's text, or "stream did not contain valid UTF-8".
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.hpp"

namespace velquor::platform_utils {

std::filesystem::path store_path(const std::filesystem::path& data_dir);

void store_data(const std::filesystem::path& data_dir, std::string key, json::Value value);
// Null for an absent key or file.
json::Value get_data(const std::filesystem::path& data_dir, std::string_view key);
void delete_data(const std::filesystem::path& data_dir, std::string_view key);
// Sorted by their bytes.
std::vector<std::string> get_all_keys(const std::filesystem::path& data_dir);

}  // namespace velquor::platform_utils
