/*
 * Log targets with the same texts as kLogTarget and kImageLookupLogTarget, under other names.
 */
#pragma once
#include <string_view>

namespace velquor::online_tests {

inline constexpr std::string_view kTestsTarget = "app_lib::commands::tests";
inline constexpr std::string_view kExistingTarget = "app_lib::commands::existing";

}  // namespace velquor::online_tests
