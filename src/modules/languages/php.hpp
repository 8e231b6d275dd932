#pragma once
// The PHP runner's filter of the interpreter's own start-up noise.
#include <string>
#include <string_view>

namespace velquor::languages {

// Drops every line holding one of the noise patterns ("Failed loading",
// "in Unknown on line 0", ...) and every blank line; joins the rest with
// "\n" and none after the last. CR LF line ends become LF.
std::string filter_php_stderr(std::string_view text);

}  // namespace velquor::languages
