#pragma once
// Where velquor-keeper (src/platform/keeper/program/) is.
// The keeper of this build beside the running executable (an installed app).
// Only a test build, whose test programs sit elsewhere, falls back to where
// the build put it: in a shipped program that path could name a folder
// another user made.
#include <filesystem>
#include <string>
#include <string_view>

namespace velquor::platform {

// Throws velquor::Error saying which keeper is missing where.
const std::string& keeper_program();

// The keeper of `build` in `folder` when it is an executable file there,
// else `otherwise`.
std::string keeper_in(const std::filesystem::path& folder, std::string_view build, const std::string& otherwise);

// The keeper a program of `build` in `folder` starts: the one beside it,
// else `build_machine_keeper` where there is one (test builds). Throws
// velquor::Error when there is neither.
std::string keeper_to_start(const std::filesystem::path& folder, std::string_view build,
                            const std::string& build_machine_keeper);

}  // namespace velquor::platform::detail
