#pragma once
// Unicode lower-casing of UTF-8 text (simple case mapping, every script),
// for comparing paths on file systems that may fold case.
#include <string>
#include <string_view>

namespace velquor::filesystem {

// Invalid UTF-8 becomes U+FFFD first.
std::string to_lower_utf8(std::string_view text);

}  // namespace velquor::filesystem
