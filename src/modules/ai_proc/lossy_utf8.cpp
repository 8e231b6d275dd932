/*
 * Makes valid UTF-8 of any bytes: valid text is copied whole, other input is walked from the front
 * by one sequence or one bad byte at a time.
 */
#include "modules/ai_proc/lossy_utf8.hpp"

#include "util/utf8.hpp"

namespace velquor::ai_proc {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at the front of s, or 0.
std::size_t valid_sequence(std::string_view s) {
    const std::size_t max = s.size() < 4 ? s.size() : 4;
    for (std::size_t n = 1; n <= max; ++n) {
        if (is_valid_utf8(s.substr(0, n))) return n;
    }
    return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    while (!bytes.empty()) {
        const std::size_t n = valid_sequence(bytes);
        if (n == 0) {
            out += kReplacement;
            // Only one byte goes per mark, so a three-byte character cut to two bytes gives two
            // marks.
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace velquor::ai_proc
