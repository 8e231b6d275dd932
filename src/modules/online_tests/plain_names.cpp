/*
 * Checks texts before they become path parts; an empty text passes both tests.
 */
#include "modules/online_tests/plain_names.hpp"

namespace velquor::online_tests {

bool is_plain_name_part(std::string_view text) noexcept {
    // The explicit length 4 keeps the NUL in the set; without it the view would end before it.
    return text.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool is_plain_folder_name(std::string_view text) noexcept {
    return is_plain_name_part(text) && text != "." && text != "..";
}

}  // namespace velquor::online_tests
