#pragma once
// Reads a small file whole; nothing when it cannot be opened or read to its end
// (a link or anything but a regular file included).
#include <filesystem>
#include <optional>
#include <string>

namespace velquor::ai_backend {

std::optional<std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace velquor::ai_backend
