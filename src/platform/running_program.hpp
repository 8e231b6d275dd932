#pragma once
// Where the running program's file is, from the kernel's link
// /proc/self/exe. An update may rename a new program over that path while
// this one runs (the link then names the old, deleted image), so a caller
// that needs the path of the start reads it at start.
#include <filesystem>
#include <optional>

namespace velquor::platform {

// The program's file, or nothing when the link cannot be read.
std::optional<std::filesystem::path> running_program_path();

}  // namespace velquor::platform
