#include "config/shell_open.hpp"

#include <string>

#include "util/error.hpp"

namespace velquor::config {
namespace {

bool is_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The pattern checked by hand: a backtracking regex engine recurses per
// character of ".+" and a long target from the page would exhaust the stack.
// After the scheme, "\w+" then ".+" need one word character followed by one
// character that is not a line end.
bool shell_open_allowed(std::string_view target) {
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (!target.starts_with(scheme)) continue;
        std::size_t k = scheme.size();
        if (target.size() >= k + 2 && is_word(target[k]) && target[k + 1] != '\n' && target[k + 1] != '\r') {
            return true;
        }
    }
    return false;
}

void require_shell_open(std::string_view target) {
    if (!shell_open_allowed(target)) {
        throw Error("the open target does not match " + std::string(kShellOpenPattern));
    }
}

}  // namespace velquor::config
