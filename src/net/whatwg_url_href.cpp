/*
 * Joins the parts of a URL into text, adding only the separators between them; nothing is escaped
 * or checked here, so the parts must already be encoded.
 */
#include <string>

#include "net/whatwg_url.hpp"

namespace velquor::net {

std::string WhatwgUrl::href_without_fragment() const {
    std::string out = scheme + ":";
    if (hostname) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *hostname;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && pathname.starts_with("//")) {
        // Without it the first empty segment would read back as a host.
        out += "/.";
    }
    out += pathname;
    // A query that is present but empty still writes its "?", unlike an absent one.
    if (query) out += "?" + *query;
    return out;
}

std::string WhatwgUrl::href() const {
    std::string out = href_without_fragment();
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace velquor::net
