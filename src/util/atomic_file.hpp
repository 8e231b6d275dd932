#pragma once
// Crash-safe file replacement: the bytes go to a randomly named temporary file
// beside the target, are flushed to disk, and a rename puts them in place. A
// reader sees the old content or the new, never a mix. The file is made
// readable and writable by its owner only (0600). The temporary file is
// locked while it is written (util/writer_lock.hpp), so the clean-up below,
// run at another instance's start, leaves it alone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velquor {

// Writes bytes to target. On failure the target is unchanged, the temporary
// file is gone, and a velquor::Error carries the system's text, e.g.
// "No such file or directory (os error 2)". The target's folder must exist.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);
void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The temporary name used for target: its extension replaced by the 32 hex
// digits and ".tmp" ("selected.json" -> "selected.<hex>.tmp"); a name without
// an extension, or whose only "." leads, gets them appended after a ".".
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view hex32);

// Removes from `dir` the temporary files a write killed before its rename
// left: names "<stem>.<32 hex>.tmp" (any stem when `stem` is empty) of
// regular files, not links, that last changed before `changed_before` and
// whose writer no longer holds them. Returns how many went; a missing
// folder removes none.
int remove_stale_atomic_temp_files(const std::filesystem::path& dir, std::string_view stem,
                                   std::chrono::system_clock::time_point changed_before);

// The same for the names `is_temp_name` accepts, for a folder whose files
// are all written atomically (any "*.tmp" there is one).
int remove_stale_temp_files(const std::filesystem::path& dir, bool (*is_temp_name)(std::string_view name),
                            std::chrono::system_clock::time_point changed_before);

}  // namespace velquor
