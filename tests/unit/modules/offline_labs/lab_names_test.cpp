// The path rule, stored names, id texts and media types.
#include <gtest/gtest.h>

#include <limits>

#include "modules/offline_labs/lab_file_server.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "modules/offline_labs/offline_labs.hpp"

namespace velquor::offline_labs {
namespace {

TEST(LabPath, SafePaths) {
    using namespace std::string_literals;
    // Dots matter only when they make up a whole part between slashes, so "..a" and "b.." pass. A
    // colon, a space or a percent sign is an ordinary character, and nothing is percent-decoded.
    for (const std::string& p : {"index.html"s, "a/b/c.js"s, "C:/x"s, "a b/%zz"s, "..a/b.."s, "x:y"s}) {
        EXPECT_TRUE(is_safe_lab_path(p)) << p;
    }
    // The s suffix keeps the length of "a\0b" at 3. As a plain C string it would end at the zero
    // byte and be tested as "a".
    for (const std::string& p : {""s, "/a"s, "a//b"s, "a/"s, "./a"s, "a/./b"s, "a/.."s, ".."s, "."s, "a\\b"s,
                                "a\0b"s}) {
        EXPECT_FALSE(is_safe_lab_path(p)) << p;
    }
}

TEST(LabNames, BlobNamesAndAssociatedTexts) {
    const std::string name = lab_blob_name("js/app.js");
    // 64 characters and the 4 of ".bin", whatever the length of the path.
    EXPECT_EQ(name.size(), 68u);
    EXPECT_TRUE(name.ends_with(".bin"));
    EXPECT_EQ(lab_blob_name(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.bin");
    // Both the id and the path go into the text, which ties a sealed file to its place. An index
    // has '#' after the id where a file has '/', so the two can never be equal.
    EXPECT_EQ(lab_file_aad(12, "js/app.js"), "mivolab/12/js/app.js");
    EXPECT_EQ(lab_index_aad(12), "mivolab/12#index");
}

// One sign and leading zeros are accepted, and "012" is decimal 12, not octal 10. Both ends of the
// 64-bit range parse; one step beyond gives nullopt instead of wrapping round.
TEST(LabNames, DecimalIdTexts) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"12", 12}, {"012", 12}, {"+12", 12}, {"-3", -3}, {"0", 0},
        {"9223372036854775807", kMax}, {"-9223372036854775808", kMin},
        {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"1 ", std::nullopt},
        {" 1", std::nullopt}, {"1a", std::nullopt}, {"++1", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_decimal_i64(text), want) << "'" << text << "'";
}

// Only what follows the last dot of the last path part counts, in either letter case: "x.tar.map"
// goes by "map", while the dot in "v1.2/readme" belongs to a folder and gives no type.
TEST(LabMimeType, ByTheLastExtensionOfThePath) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"STYLE.CSS", "text/css; charset=utf-8"},
        {"a/app.MJS", "text/javascript; charset=utf-8"},
        {"x.tar.map", "application/json"},
        {"f.woff2", "font/woff2"},
        {"clip.webm", "video/webm"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"img.ico", "image/x-icon"},
        {"Makefile", std::nullopt},
        {"v1.2/readme", std::nullopt},
        {"a.unknown", std::nullopt},
        {"trailing.", std::nullopt},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(lab_mime_type(path), want) << path;
}

}  // namespace
}  // namespace velquor::offline_labs
