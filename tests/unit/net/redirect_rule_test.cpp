#include "net/redirect_rule.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velquor::net {
namespace {

std::vector<std::string> chain_of(std::size_t addresses) {
    return std::vector<std::string>(addresses, "https://a.example/");
}

TEST(HttpsRedirectRule, FourFollowedThenTooMany) {
    auto rule = follow_https_redirects(4);
    auto https = *parse_url("https://cdn.example/file");
    for (std::size_t addresses = 1; addresses <= 4; ++addresses) {
        EXPECT_EQ(rule(https, chain_of(addresses)), std::nullopt) << addresses;
    }
    EXPECT_EQ(rule(https, chain_of(5)), "too many redirects");
}

TEST(HttpsRedirectRule, RefusesPlainHttpButCountsFirst) {
    auto rule = follow_https_redirects(4);
    auto http = *parse_url("http://cdn.example/file");
    EXPECT_EQ(rule(http, chain_of(1)), "redirected to a URL that is not https");
    EXPECT_EQ(rule(http, chain_of(5)), "too many redirects");
}

TEST(DefaultRedirectRule, TenFollowedAnyWebScheme) {
    auto rule = follow_redirects();
    auto http = *parse_url("http://cdn.example/file");
    EXPECT_EQ(rule(http, chain_of(10)), std::nullopt);
    EXPECT_EQ(rule(http, chain_of(11)), "too many redirects");
}

}  // namespace
}  // namespace velquor::net
