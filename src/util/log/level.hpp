#pragma once
#include <string_view>

namespace velquor::log {

// Ordered from most to least verbose; Off lets nothing through.
enum class Level { Trace, Debug, Info, Warn, Error, Off };

std::string_view level_name(Level level) noexcept;

}  // namespace velquor::log
