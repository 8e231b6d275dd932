#pragma once
// Internal: where velquor-keeper (src/keeper/) is.
// Beside the running executable when it is there (an installed app), else
// where this build put it.
#include <string>

namespace velquor::platform::detail {

const std::string& keeper_program();

}  // namespace velquor::platform::detail
