#pragma once
#include <string>
#include <string_view>

namespace velquor::ai_proc {

// The bytes as UTF-8 text, each byte that does not start a valid sequence
// replaced by U+FFFD, so a path can always be written to and read back from
// the registry file.
std::string lossy_utf8(std::string_view bytes);

}  // namespace velquor::ai_proc
