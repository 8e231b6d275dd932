#pragma once
#include <string_view>

namespace velquor::online_tests {

inline constexpr std::string_view kLogTarget = "app_lib::commands::tests";
// The cached-image lookups (find_cached_image, check_image_cache) log apart.
inline constexpr std::string_view kImageLookupLogTarget = "app_lib::commands::existing";

}  // namespace velquor::online_tests
