#pragma once
// Whole-file reads, synced writes and folder listings for files kept in
// folders a user or a page can touch. A link as the file's last component
// is never followed, and only regular files are read or written: a FIFO or
// a device there is refused before any call can block on it. Failures come
// back as errno values ("not a regular file" is EINVAL, a folder EISDIR, a
// link ELOOP) so each caller picks its own text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/byte_buffer.hpp"

namespace velquor {

struct WholeFile {
    int error = 0;     // errno of the failure, 0 on success
    ByteBuffer bytes;  // read straight into, never zero-filled first
};
WholeFile read_whole_file(const std::filesystem::path& path);

// The same as text, or nothing when the file cannot be opened or read: for
// the app's own small records, where a missing or damaged one is no record.
std::optional<std::string> read_whole_file_text(const std::filesystem::path& path);

// Reads an open descriptor from where it stands to its end; size_hint (the
// expected length, 0 when unknown) sizes the buffer, which grows if the file
// turns out longer. The descriptor stays open.
WholeFile read_to_end(int fd, std::uint64_t size_hint);

// Creates or truncates the file (owner-only when new), writes every byte and
// flushes them to disk. Throws velquor::Error with the system's text, e.g.
// "No such file or directory (os error 2)".
void write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

struct FolderListing {
    int error = 0;                   // errno when the folder could not be opened
    int entry_error = 0;             // errno of an entry that could not be read: the walk ended there
    std::vector<std::string> names;  // raw entry names, "." and ".." left out
};
FolderListing list_folder(const std::filesystem::path& folder);

}  // namespace velquor
