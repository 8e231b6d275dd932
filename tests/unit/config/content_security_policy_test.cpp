/*
 * Checks the configured content security policy word for word, then the two steps that work on
 * such a text: parsing it into directives and back, and securing a page by filling its nonce
 * placeholders and extending the policy to match. secure_page takes its nonce source as a
 * callable, so the tests pass a counter with predictable numbers and try the random source on its
 * own. Headers are mostly read back through PolicyDirectives, so a fault in parsing would show in
 * the page tests as well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "config/app_configuration.hpp"
#include "config/nonce_placeholders.hpp"
#include "config/page_policy.hpp"
#include "config/policy_directives.hpp"
#include "config/policy_text.hpp"

namespace velquor::config {
namespace {

using Sources = std::vector<std::string>;

TEST(ConfiguredPolicy, ElevenDirectivesWithTheirSourcesInOrder) {
    // Copied into a string, since the configuration it comes from is a temporary that ends with
    // this statement.
    const std::string text = *built_in_configuration().security.csp;
    EXPECT_TRUE(text.ends_with(";"));
    EXPECT_EQ(text.find(";;"), std::string::npos);
    EXPECT_EQ(text.find("  "), std::string::npos);

    // The hosts come from the built-in table, so this test fixes their place in the policy and, at
    // its end, their form, but not their names.
    const auto& h = built_in_policy_hosts();
    const std::string bare = "velquor:", scheme = "velquor://localhost", http = "http://velquor.localhost";
    // A vector of pairs keeps the directives in policy order, which a map would lose. Order inside
    // a directive counts too: default-src has scheme before http, script-src has them the other
    // way round.
    const std::vector<std::pair<std::string, Sources>> expected{
        {"default-src",
         {"'self'", "'unsafe-inline'", "'unsafe-eval'", "https:", "http:", bare, scheme, http, "data:", "blob:", "ws:",
          "wss:", "asset:", "http://asset.localhost"}},
        {"script-src",
         {"'self'", "'unsafe-inline'", "'unsafe-eval'", h.script_cdn, h.video_main, h.video_static, h.payment_checkout,
          http, scheme}},
        {"script-src-elem",
         {"'self'", "'unsafe-inline'", "blob:", h.script_cdn, h.maker_site, h.video_main, h.video_static,
          h.payment_checkout, http, scheme}},
        {"style-src", {"'self'", "'unsafe-inline'", "https:", "http:", http, scheme, "data:", "blob:"}},
        {"style-src-elem", {"'self'", "'unsafe-inline'", "https:", "http:", http, scheme, "data:", "blob:"}},
        {"worker-src", {"'self'", "blob:", h.script_cdn}},
        {"img-src",
         {"'self'", "https:", "http:", bare, scheme, http, "data:", "blob:", "asset:", "http://asset.localhost",
          h.video_images}},
        {"media-src",
         {"'self'", "https:", "http:", bare, scheme, http, "data:", "blob:", "asset:", "http://asset.localhost"}},
        {"font-src", {"'self'", "data:", http, scheme, "https:", "http:"}},
        {"frame-src",
         {"'self'", bare, scheme, http, "mivolab:", "http://mivolab.localhost", h.maker_site, h.video_main,
          h.video_embed, h.video_bare}},
        {"connect-src", {"'self'", "blob:", "https:", "http:", "ws:", "wss:"}},
    };
    // Joins the table into policy text: name, sources each after one blank, a semicolon, and one
    // blank between directives. An entry b with sources x and y would give "b x y;".
    std::string rebuilt;
    for (const auto& [name, sources] : expected) {
        if (!rebuilt.empty()) rebuilt += ' ';
        rebuilt += name;
        for (const auto& s : sources) rebuilt += ' ' + s;
        rebuilt += ';';
    }
    EXPECT_EQ(text, rebuilt);
    for (const std::string* host : {&h.script_cdn, &h.video_main, &h.video_static, &h.video_images, &h.video_embed,
                                    &h.video_bare, &h.payment_checkout, &h.maker_site}) {
        EXPECT_TRUE(host->starts_with("https://")) << *host;
        EXPECT_EQ(host->find('/', 8), std::string::npos) << "no path: " << *host;
        EXPECT_EQ(host->find(':', 6), std::string::npos) << "no port: " << *host;
    }
}

TEST(PolicyDirectives, ParseRenderRoundTripAndLooseBlanks) {
    // The input has stray blanks, a directive without sources and an empty one between two
    // semicolons. The empty one vanishes, while b stays with an empty list, which find keeps apart
    // from the null it gives for the absent d.
    auto p = PolicyDirectives::parse("  a  x y ;b;; c z;");
    EXPECT_EQ(*p.find("a"), (Sources{"x", "y"}));
    EXPECT_EQ(*p.find("b"), Sources{});
    EXPECT_EQ(*p.find("c"), Sources{"z"});
    EXPECT_EQ(p.find("d"), nullptr);
    EXPECT_EQ(p.render(), "a x y; b; c z;");
    const std::string configured = *built_in_configuration().security.csp;
    // Holds because the configured text already has the form that render writes: single blanks and
    // a semicolon after the last directive.
    EXPECT_EQ(PolicyDirectives::parse(configured).render(), configured);
}

// Predictable nonce source giving 100, 101 and so on. The count lives in the object, so a copy
// goes on counting by itself.
struct Counter {
    std::uint64_t next = 100;
    std::uint64_t operator()() { return next++; }
};

TEST(SecurePage, EachPlaceholderGetsItsOwnNonceInOrder) {
    std::string page = "<script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\"></script><script nonce=\"" +
                       std::string(kScriptNoncePlaceholder) + "\"></script><style nonce=\"" +
                       std::string(kStyleNoncePlaceholder) + "\"></style>";
    Counter counter;
    // std::ref hands over this counter itself rather than a copy of it.
    auto secured = secure_page("script-src 'self' x; style-src y;", page, {}, std::ref(counter));
    // One sequence runs across both kinds of placeholder: the two scripts get 100 and 101, and the
    // style goes on with 102.
    EXPECT_EQ(secured.text, "<script nonce=\"100\"></script><script nonce=\"101\"></script><style nonce=\"102\"></style>");
    auto p = PolicyDirectives::parse(secured.header);
    EXPECT_EQ(*p.find("script-src"), (Sources{"'self'", "x", "'nonce-100'", "'nonce-101'"}));
    // style-src had no 'self' and gains one before its nonce; script-src already had it and does
    // not get a second.
    EXPECT_EQ(*p.find("style-src"), (Sources{"y", "'self'", "'nonce-102'"}));
}

TEST(SecurePage, HashesGoToTheirDirectiveWhichIsMadeWhenMissing) {
    // The first script hash is listed twice, and both copies are expected in the header:
    // duplicates are kept.
    const HashSource hashes[] = {{HashKind::Script, "'sha256-s1'"}, {HashKind::Style, "'sha256-t1'"},
                                 {HashKind::Script, "'sha256-s1'"}};
    auto secured = secure_page("default-src 'self';", "<p>plain</p>", hashes, Counter{});
    EXPECT_EQ(secured.text, "<p>plain</p>");
    auto p = PolicyDirectives::parse(secured.header);
    EXPECT_EQ(*p.find("default-src"), Sources{"'self'"});
    // script-src was not in the policy, so it is made from 'self' and the hashes, while
    // default-src stays as it was.
    EXPECT_EQ(*p.find("script-src"), (Sources{"'self'", "'sha256-s1'", "'sha256-s1'"}));
    EXPECT_EQ(*p.find("style-src"), (Sources{"'self'", "'sha256-t1'"}));
}

TEST(SecurePage, NoNoncesAndNoHashesLeaveThePolicyAsConfigured) {
    auto secured = secure_page("script-src x; style-src y;", "<p></p>", {}, Counter{});
    // Neither directive has 'self' and neither gains it here, since there is no nonce or hash to
    // add with it.
    EXPECT_EQ(secured.header, "script-src x; style-src y;");
}

TEST(SecurePage, RandomNoncesDiffer) {
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 16; ++i) seen.insert(random_nonce());
    // More than 14 different values out of 16 draws leaves room for a single repeat.
    EXPECT_GT(seen.size(), 14u);
}

}  // namespace
}  // namespace velquor::config
