#pragma once
// Blocking whole-buffer I/O on open descriptors, retried on EINTR. Failures
// come back as errno values so that each caller picks its own error text.
#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velquor {

// Reads until into is full or the file ends. Returns the count read (less
// than into.size() only at the end), or -1 with errno set.
ssize_t read_fully(int fd, std::span<std::uint8_t> into) noexcept;

// The same from offset `at` with pread(2): the descriptor's offset stays.
ssize_t pread_fully(int fd, std::span<std::uint8_t> into, off_t at) noexcept;

// write_all's failure when write(2) takes no byte of what is left: not an
// errno value, so callers name it with write_failure_text.
inline constexpr int kWroteNothing = -1;

// Writes every byte. Returns 0, or the errno of the failing write, or
// kWroteNothing: a write that makes no progress fails at once rather than
// spinning.
int write_all(int fd, std::span<const std::uint8_t> bytes) noexcept;
int write_all(int fd, std::string_view bytes) noexcept;

// The loop of write_all, taking what goes out off the front of `left`: a
// writer on a non-blocking descriptor waits for room after EAGAIN and calls
// again, one that must undo a part written sees how much went. Every write
// loop of the app is this one.
int write_advancing(int fd, std::span<const std::uint8_t>& left) noexcept;

// What writes as write(2) does, in its place: the count taken, or -1 with
// errno (a test's disk that fills up, a write that takes nothing).
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
int write_advancing(int fd, std::span<const std::uint8_t>& left, const WriteCall& write_call) noexcept;

// A write_all failure as text: the system's text for an errno value,
// "failed to write whole buffer" for kWroteNothing.
std::string write_failure_text(int err);

// A write_all failure thrown: OsError for an errno value, velquor::Error
// with write_failure_text for kWroteNothing.
[[noreturn]] void throw_write_failure(int err);

// The same failure as the cause of one with its own context:
//   throw Error("failed to write " + path.string(), write_failure_cause(err));
std::exception_ptr write_failure_cause(int err);

// Writes every byte (as write_all), then flushes the file to disk. Returns 0, or the errno of
// the first failing step. The descriptor stays open.
int write_all_and_sync(int fd, std::span<const std::uint8_t> bytes) noexcept;

// Makes a rename or a new entry inside folder ("" is the current folder)
// durable. Best effort: failures are ignored.
void sync_folder(const std::filesystem::path& folder) noexcept;

}  // namespace velquor
