/*
 * Narrows a view over the address step by step and copies only the path that remains.
 */
#include "ipc/uri_scheme.hpp"

namespace velquor::ipc {

std::string scheme_request_path(const std::string& uri) {
    std::string_view rest(uri);
    // Cut first, so a ':' or '/' inside the query is never taken for a separator.
    if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    // "scheme://authority/path": skip the scheme and the authority.
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        auto slash = rest.find('/');
        if (slash == std::string_view::npos || colon < slash) {
            rest.remove_prefix(colon + 1);
            if (rest.substr(0, 2) == "//") {
                rest.remove_prefix(2);
                auto path = rest.find('/');
                rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
            }
        }
    }
    if (rest.empty()) return "/";
    return std::string(rest);
}

}  // namespace velquor::ipc
