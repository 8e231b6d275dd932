/*
 * Matches in a loop that remembers only the latest "*", so it needs no recursion or allocation.
 */
#include "config/detail/wildcard.hpp"

namespace velquor::config::detail {

bool wildcard_match(std::string_view pat, std::string_view text) noexcept {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pat.size() && (pat[p] == '?' || (pat[p] != '*' && pat[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // Lets the last "*" take one more character and retries. With "a*b" on "acbb" it grows
            // from nothing to "cb".
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

}  // namespace velquor::config::detail
