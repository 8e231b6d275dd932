/*
 * Fixes how addresses behave once parsed. Text goes through parse_url, which gives either an
 * object with a lower-case scheme and host, a filled-in port and a normalised text, or nothing.
 * Resolving and comparing origins both start from such an object, while the HTTPS check takes raw
 * text and so has to cope with input that is no address.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace velquor::net {
namespace {

TEST(ParseUrl, ReadsSchemeHostAndPort) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::uint16_t port;
    };
    for (const Case& c : {
             // The text has no port, so the scheme supplies it: 443 here, and 80 for the http row
             // below, whose IPv6 host keeps its brackets.
             Case{"https://example.org/a/b?q=1", "https", "example.org", 443},
             Case{"HTTPS://Example.ORG:8443/", "https", "example.org", 8443},
             Case{"http://127.0.0.1:8080/x", "http", "127.0.0.1", 8080},
             Case{"http://[::1]/", "http", "[::1]", 80},
         }) {
        auto url = parse_url(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
    }
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteAddress) {
    // 99999 is above 65535, the most a 16-bit port holds. The foo: and mailto: texts are valid
    // URLs in general but name no host to connect to, so they are refused as well.
    for (const char* text : {"", "example.org/file", "/relative/path", "https://", "https://exa mple.org/",
                             "https://example.org:99999/", "foo:///no-host", "mailto:a@b.example"}) {
        EXPECT_FALSE(parse_url(text)) << text;
    }
}

// The text is what a request is sent to: never a raw space, quote, brace or
// line break (the parser drops tabs and newlines, so no header can be
// smuggled into the request line).
TEST(ParseUrl, GivesTheAddressAsTheStandardSerialisesIt) {
    EXPECT_EQ(parse_url("https://s.example/uploads/q7/Photo 1.PNG?sig=x")->text,
              "https://s.example/uploads/q7/Photo%201.PNG?sig=x");
    EXPECT_EQ(parse_url("https://s.example/\"{x}\"^")->text, "https://s.example/%22%7Bx%7D%22%5E");
    EXPECT_EQ(parse_url("https://B\u00fccher.example/")->host, "xn--bcher-kva.example");
    EXPECT_EQ(parse_url("https://example.org/a\r\nHost: evil")->text, "https://example.org/aHost:%20evil");
}

TEST(IsHttpsUrl, AcceptsOnlyHttps) {
    EXPECT_TRUE(is_https_url("https://example.org/x.gguf"));
    EXPECT_TRUE(is_https_url("HTTPS://example.org/x.gguf"));
    EXPECT_FALSE(is_https_url("http://example.org/x.gguf"));
    EXPECT_FALSE(is_https_url("file:///etc/passwd"));
    EXPECT_FALSE(is_https_url("ftp://example.org/x"));
    EXPECT_FALSE(is_https_url("example.org/x"));
    EXPECT_FALSE(is_https_url("not a url"));
}

TEST(ResolveUrl, ResolvesRelativeAndAbsoluteLocations) {
    auto base = parse_url("https://a.example/dir/file?x=1");
    ASSERT_TRUE(base);
    EXPECT_EQ(resolve_url(*base, "/other")->text, "https://a.example/other");
    // The last segment of the base path, file, gives way to next, and the base's query x=1 goes
    // with it.
    EXPECT_EQ(resolve_url(*base, "next")->text, "https://a.example/dir/next");
    EXPECT_EQ(resolve_url(*base, "http://b.example:81/z")->text, "http://b.example:81/z");
    EXPECT_EQ(resolve_url(*base, "../up/a b.png")->text, "https://a.example/up/a%20b.png");
    EXPECT_EQ(resolve_url(*base, "//c.example")->text, "https://c.example/");
    // An empty reference gives nothing, not the base again, so a caller has to check the result
    // before using it.
    EXPECT_FALSE(resolve_url(*base, ""));
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
    auto a = *parse_url("https://a.example/x");
    // Host case and a written-out default port make no difference, because both sides are compared
    // after parsing as a.example and 443.
    EXPECT_TRUE(same_origin(a, *parse_url("https://A.example:443/y")));
    EXPECT_FALSE(same_origin(a, *parse_url("http://a.example/x")));
    EXPECT_FALSE(same_origin(a, *parse_url("https://a.example:8443/x")));
    EXPECT_FALSE(same_origin(a, *parse_url("https://b.example/x")));
}

}  // namespace
}  // namespace velquor::net
