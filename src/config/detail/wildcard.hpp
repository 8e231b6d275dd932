#pragma once
#include <string_view>

namespace velquor::config::detail {

// "*" matches any run of characters, "?" exactly one; everything else itself.
bool wildcard_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace velquor::config::detail
