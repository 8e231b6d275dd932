/*
 * Builds redirect rules as closures that hold their own copy of the limit and keep no count:
 * everything else they judge by arrives with each question.
 */
#include "net/redirect_rule.hpp"

namespace velquor::net {

RedirectRule follow_redirects(std::size_t max_redirects) {
    return [max_redirects](const Url&, std::span<const std::string> chain) -> std::optional<std::string> {
        // The chain includes the first address, so its size is the number of the redirect being
        // asked about: with a limit of 1, the second one sees size 2 and fails.
        if (chain.size() > max_redirects) return "too many redirects";
        return std::nullopt;
    };
}

RedirectRule follow_https_redirects(std::size_t max_redirects) {
    return [max_redirects](const Url& target, std::span<const std::string> chain) -> std::optional<std::string> {
        if (chain.size() > max_redirects) return "too many redirects";
        if (target.scheme != "https") return "redirected to a URL that is not https";
        return std::nullopt;
    };
}

}  // namespace velquor::net
