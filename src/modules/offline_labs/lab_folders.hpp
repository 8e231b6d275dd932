#pragma once
// The file-system calls of the labs, with the system's error texts
// ("No such file or directory (os error 2)").
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "util/whole_file.hpp"

namespace velquor::offline_labs::folders {

// Regular files only, read without blocking; a link is not followed (ELOOP).
using ReadResult = WholeFile;
using velquor::read_whole_file;

// Creates or truncates the file (owner-only), writes all bytes and flushes
// them to disk. Throws velquor::Error with the system's text.
void write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Makes the folder and its missing parents (new ones owner-only). Throws
// velquor::Error with the system's text.
void create_folders(const std::filesystem::path& folder);

// Raw entry names, "." and ".." left out; error is the errno when the folder
// could not be opened.
struct Listing {
    int error = 0;
    std::vector<std::string> names;
};
Listing list_folder(const std::filesystem::path& folder);

// stat() (links followed) succeeds / names a folder.
bool exists(const std::filesystem::path& path) noexcept;
bool is_folder(const std::filesystem::path& path) noexcept;

// Throws velquor::Error with the system's text.
void rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps two entries in one step (renameat2 RENAME_EXCHANGE). False when the
// kernel or the file system cannot; other failures throw velquor::Error with
// the system's text.
bool exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);

// Deletes a folder with everything in it; a link (there or inside) is
// removed itself, never followed; a file is left in place. Failures are
// ignored.
void remove_folder_quietly(const std::filesystem::path& folder) noexcept;

// Makes renames and new entries inside the folder durable; failures ignored.
void sync_folder(const std::filesystem::path& folder) noexcept;

}  // namespace velquor::offline_labs::folders
