#include "net/whatwg_url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/temp_dir.hpp"
#include "util/json/reader.hpp"

namespace velquor::net {
namespace {

// Each row of the fixture is how Node's URL read the input (see
// tests/fixtures/whatwg_url/make_cases.mjs).
TEST(WhatwgUrl, ReadsEveryInputOfTheTableAsNodeDoes) {
    const std::string text = testing::read_file(VELQUOR_FIXTURES_DIR "/whatwg_url/cases.json");
    ASSERT_FALSE(text.empty());
    const json::Value rows = json::parse(text);
    ASSERT_GT(rows.as_array().size(), 100u);
    for (const json::Value& row : rows.as_array()) {
        const std::string& input = row.find("input")->as_string();
        std::optional<WhatwgUrl> url = parse_whatwg_url(input);
        if (!row.find("ok")->as_bool()) {
            EXPECT_FALSE(url) << "accepted: " << input << " path " << (url ? url->pathname : "");
            continue;
        }
        ASSERT_TRUE(url) << "refused: " << input;
        EXPECT_EQ(url->scheme + ":", row.find("protocol")->as_string()) << input;
        EXPECT_EQ(url->hostname.value_or(""), row.find("hostname")->as_string()) << input;
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "", row.find("port")->as_string()) << input;
        EXPECT_EQ(url->pathname, row.find("pathname")->as_string()) << input;
    }
}

TEST(WhatwgUrl, TellsOpaquePathsApart) {
    EXPECT_TRUE(parse_whatwg_url("data:image/png;base64,AAAA")->opaque_path);
    EXPECT_FALSE(parse_whatwg_url("s3://bucket/key")->opaque_path);
    EXPECT_FALSE(parse_whatwg_url("foo:/a")->hostname);
}

}  // namespace
}  // namespace velquor::net
