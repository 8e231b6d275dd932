#pragma once
// Image and logo addresses often carry signed query strings: the logs get
// the address without its query, fragment and credentials.
#include <string>
#include <string_view>

namespace velquor::online_tests {

std::string url_for_log(std::string_view url);

}  // namespace velquor::online_tests
