#pragma once
// Internal: where velquor-keeper (src/platform/keeper/program/) is.
// The keeper of this build beside the running executable when it is there
// (an installed app), else where this build put it.
#include <filesystem>
#include <string>
#include <string_view>

namespace velquor::platform::detail {

const std::string& keeper_program();

// The keeper of `build` in `folder` when it is an executable file there,
// else `otherwise`.
std::string keeper_in(const std::filesystem::path& folder, std::string_view build, const std::string& otherwise);

}  // namespace velquor::platform::detail
