#pragma once
// The fallback key file: exactly the key's raw bytes, nothing else, readable
// by the owner only.
#include <filesystem>
#include <optional>
#include <span>

#include "util/secret_bytes.hpp"

namespace velquor::offline_keys {

inline constexpr std::size_t kKeyLength = 32;

// The key held in the file, or nothing when the file cannot be read for any
// reason or is not exactly kKeyLength bytes long. Never fails.
std::optional<SecretBytes> read_key_file(const std::filesystem::path& path);

// Creates the file's missing folders (mode 0700), then creates or truncates
// the file (mode 0600) and writes the key, flushed to disk before returning.
// Throws velquor::Error with the system's text on failure.
void write_key_file(const std::filesystem::path& path, std::span<const std::uint8_t> key);

}  // namespace velquor::offline_keys
