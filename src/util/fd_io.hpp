#pragma once
// Blocking whole-buffer I/O on open descriptors, retried on EINTR. Failures
// come back as errno values so that each caller picks its own error text.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace velquor {

// Reads until into is full or the file ends. Returns the count read (less
// than into.size() only at the end), or -1 with errno set.
ssize_t read_fully(int fd, std::span<std::uint8_t> into) noexcept;

// The same from offset `at` with pread(2): the descriptor's offset stays.
ssize_t pread_fully(int fd, std::span<std::uint8_t> into, off_t at) noexcept;

// Writes every byte, then flushes the file to disk. Returns 0, or the errno of
// the first failing step. The descriptor stays open.
int write_all_and_sync(int fd, std::span<const std::uint8_t> bytes) noexcept;

// Makes a rename or a new entry inside folder ("" is the current folder)
// durable. Best effort: failures are ignored.
void sync_folder(const std::filesystem::path& folder) noexcept;

}  // namespace velquor
