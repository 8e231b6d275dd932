/*
 * Gives the toolchain installation code one shared log target.
 */
#pragma once
#include <string_view>

namespace velquor::bundled_compilers {

inline constexpr std::string_view kLogTarget = "app_lib::modules::bundled_compilers";

}  // namespace velquor::bundled_compilers
