#pragma once
// Finding a test image that the background copy has cached, by the same
// naming rule; reads only.
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace velquor::online_tests {

// The cached file's full path, or none. Throws velquor::Error with the path
// resolver's text when the data folder cannot be resolved.
std::optional<std::string> find_cached_image(const shell::AppHandle& app, std::string_view s3_url,
                                             std::string_view user_id, std::string_view test_id);

}  // namespace velquor::online_tests
