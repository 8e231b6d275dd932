#pragma once
// SHA-256 of a file on disk with cancellation and progress, for checking
// downloads. Blocking: run it on the blocking pool.
//
//   auto digest = sha256_file_cancellable(path, stop, [&](std::uint64_t done, std::uint64_t size) { ... });
//   if (!digest) { /* stop was raised */ }
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "runtime/cancel_token.hpp"

namespace velquor::file_download {

// Called after each block with the bytes hashed so far and the file's size.
using HashBlockFn = std::function<void(std::uint64_t done, std::uint64_t size)>;

inline constexpr std::size_t kHashBlockBytes = 1 << 20;

// Reads the file in 1 MiB blocks (one buffer per call), looking at `stop`
// before each block. Links are not followed and the file must be regular.
// Returns the lower-case hex digest, or nothing when stopped; throws
// velquor::Error with the system's text when the file cannot be opened,
// examined or read.
std::optional<std::string> sha256_file_cancellable(const std::filesystem::path& path, const runtime::CancelToken& stop,
                                                   const HashBlockFn& on_block = {});

}  // namespace velquor::file_download
