/*
 * Holds the URL parser against a table of recorded results: each input is parsed alone or against
 * its base, then its parts and its serialised form are compared with the row. The two short tests
 * after it cover what href_without_fragment leaves out and how an opaque path or a missing host
 * shows in the result.
 */
#include "net/whatwg_url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/temp_dir.hpp"
#include "util/json/reader.hpp"

namespace velquor::net {
namespace {

// Each row of the fixture is how Node's URL read the input, alone or against
// a base, corrected where the standard has since moved on (see
// tests/fixtures/whatwg_url/make_cases.mjs).
TEST(WhatwgUrl, ReadsEveryInputOfTheTableAsTheStandardDoes) {
    const std::string text = testing::read_file(VELQUOR_FIXTURES_DIR "/whatwg_url/cases.json");
    ASSERT_FALSE(text.empty());
    const json::Value rows = json::parse(text);
    // A table cut short would let the loop pass having compared little, so a minimum size is
    // demanded first.
    ASSERT_GT(rows.as_array().size(), 200u);
    for (const json::Value& row : rows.as_array()) {
        const std::string& input = row.find("input")->as_string();
        std::optional<WhatwgUrl> url;
        std::string label = input;
        if (const json::Value* base_text = row.find("base")) {
            label += " against " + base_text->as_string();
            const std::optional<WhatwgUrl> base = parse_whatwg_url(base_text->as_string());
            // The base is dereferenced in the next call, so a base that does not parse has to end
            // the test here.
            ASSERT_TRUE(base) << label;
            url = parse_whatwg_url(input, *base);
        } else {
            url = parse_whatwg_url(input);
        }
        // A refused input has no parts to compare, and the continue keeps such a row away from the
        // assertion that url holds a value.
        if (!row.find("ok")->as_bool()) {
            EXPECT_FALSE(url) << "accepted: " << label << " as " << (url ? url->href() : "");
            continue;
        }
        ASSERT_TRUE(url) << "refused: " << label;
        EXPECT_EQ(url->scheme + ":", row.find("protocol")->as_string()) << label;
        // The table writes a missing host and an empty one alike as "", so value_or folds the two
        // together; the same goes for a port that is absent.
        EXPECT_EQ(url->hostname.value_or(""), row.find("hostname")->as_string()) << label;
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "", row.find("port")->as_string()) << label;
        EXPECT_EQ(url->pathname, row.find("pathname")->as_string()) << label;
        EXPECT_EQ(url->href(), row.find("href")->as_string()) << label;
        // What the standard says of every serialised URL: read again, it is the same.
        const std::optional<WhatwgUrl> again = parse_whatwg_url(url->href());
        ASSERT_TRUE(again) << label;
        EXPECT_EQ(again->href(), url->href()) << label;
    }
}

TEST(WhatwgUrl, LeavesTheFragmentOutOfWhatIsAskedFor) {
    const auto url = parse_whatwg_url("https://example.com/a b?q=1#part two");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href_without_fragment(), "https://example.com/a%20b?q=1");
    EXPECT_EQ(*url->fragment, "part%20two");
}

TEST(WhatwgUrl, TellsOpaquePathsApart) {
    EXPECT_TRUE(parse_whatwg_url("data:image/png;base64,AAAA")->opaque_path);
    EXPECT_FALSE(parse_whatwg_url("s3://bucket/key")->opaque_path);
    // With a single slash after the scheme there is no host at all, which is an empty optional and
    // not an empty string.
    EXPECT_FALSE(parse_whatwg_url("foo:/a")->hostname);
}

}  // namespace
}  // namespace velquor::net
