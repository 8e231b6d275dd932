#pragma once
// Which redirects a client follows. The client asks its rule before every
// redirect; the rule sees the target and every address of the chain so far
// (the first address included) and answers nothing to follow, or the text the
// request then fails with.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "net/url.hpp"

namespace velquor::net {

using RedirectRule =
    std::function<std::optional<std::string>(const Url& target, std::span<const std::string> chain)>;

// Up to `max_redirects` redirects to http or https addresses; one more fails
// with "too many redirects".
RedirectRule follow_redirects(std::size_t max_redirects = 10);

// Up to `max_redirects` redirects, each to an https address. The count is
// checked first ("too many redirects"), then the target ("redirected to a URL
// that is not https").
RedirectRule follow_https_redirects(std::size_t max_redirects);

// An empty rule means redirects are not followed: the caller gets the 3xx.

}  // namespace velquor::net
