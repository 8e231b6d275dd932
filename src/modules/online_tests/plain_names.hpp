#pragma once
// Texts from the page or the server that become one part of a path.
#include <string_view>

namespace velquor::online_tests {

// Usable inside a file name: no "/", "\", ":" or NUL.
bool is_plain_name_part(std::string_view text) noexcept;

// Usable as a folder's name: a plain name part that is not "." or "..".
bool is_plain_folder_name(std::string_view text) noexcept;

}  // namespace velquor::online_tests
