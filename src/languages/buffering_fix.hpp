#pragma once
// Where the line that turns off output buffering goes in a C or C++ source:
// just after the "{" that opens the body of main. main is found as a name of
// its own followed by "(" (comments, strings and character literals are
// skipped); a source where that finds nothing falls back to the first "{"
// after the first "main" anywhere in the text.
#include <cstddef>
#include <optional>
#include <string_view>

namespace velquor::languages {

inline constexpr std::string_view kCBufferingFix =
    "\n    setbuf(stdout, NULL); // Auto-injected: Disable output buffering\n";
inline constexpr std::string_view kCppBufferingFix =
    "\n    std::cout << std::unitbuf; // Auto-injected: Disable output buffering\n";

// The byte offset just after that "{", or none.
std::optional<std::size_t> buffering_fix_position(std::string_view source);

}  // namespace velquor::languages
