/*
 * Shortens an address for the log by text search alone, so one that does not parse is handled too.
 */
#include "modules/online_tests/log_url.hpp"

namespace velquor::online_tests {

std::string url_for_log(std::string_view url) {
    const std::size_t cut = url.find_first_of("?#");
    std::string_view kept = url.substr(0, cut);
    std::string out;
    const std::size_t scheme_end = kept.find("://");
    const std::size_t host_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t path_start = kept.find_first_of("/\\", host_start);
    const std::size_t at = scheme_end == std::string_view::npos
                               ? std::string_view::npos
                               : kept.substr(0, path_start).rfind('@');
    if (at != std::string_view::npos && at >= host_start) {
        out = std::string(kept.substr(0, host_start)) + std::string(kept.substr(at + 1));
    } else {
        out = std::string(kept);
    }
    // Shows that a query was cut; a fragment goes without a mark.
    if (cut != std::string_view::npos && url[cut] == '?') out += "?…";
    return out;
}

}  // namespace velquor::online_tests
