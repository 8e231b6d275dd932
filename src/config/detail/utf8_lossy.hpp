#pragma once
#include <string>
#include <string_view>

namespace velquor::config::detail {

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD
// (one per maximal ill-formed subpart, as browsers decode).
std::string utf8_lossy(std::string_view bytes);

}  // namespace velquor::config::detail
