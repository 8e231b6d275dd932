#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/attempts/packed_texts.hpp"
#include "util/json/reader.hpp"

namespace velquor::types::attempts {
namespace {

using testing::read_error;
using testing::value_error;

std::vector<std::string_view> all(const PackedTexts& ids) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(ids[i]);
    return out;
}

std::vector<std::string_view> distinct(const PackedTexts& ids) {
    std::vector<std::string_view> out;
    for (const std::uint32_t at : ids.distinct_sorted()) out.push_back(ids[at]);
    return out;
}

// Read and written as a sequence of strings, in order, repeats, empty ids,
// escapes and NUL bytes kept; the distinct ids sorted as bytes.
TEST(PackedTexts, ReadInOrderWithRepeatsAndWrittenBack) {
    const std::string text = R"(["b","","a\u0000z","b","\u00e9","a"])";
    const PackedTexts ids = json::read_text<PackedTexts>(text);
    using namespace std::string_view_literals;
    EXPECT_EQ(all(ids), (std::vector{"b"sv, ""sv, "a\0z"sv, "b"sv, "\xc3\xa9"sv, "a"sv}));
    EXPECT_EQ(distinct(ids), (std::vector{""sv, "a"sv, "a\0z"sv, "b"sv, "\xc3\xa9"sv}));
    EXPECT_EQ(json::write_text(ids), R"(["b","","a\u0000z","b","é","a"])");
    EXPECT_EQ(json::read_value<PackedTexts>(json::parse(text)), ids);
    EXPECT_EQ((PackedTexts{"b", "a"}), json::read_text<PackedTexts>(R"(["b","a"])"));
    EXPECT_TRUE(json::read_text<PackedTexts>("[]").empty());
    EXPECT_TRUE(PackedTexts{}.distinct_sorted().empty());

    EXPECT_EQ(read_error<PackedTexts>(R"(["a",1])"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_error<PackedTexts>(R"("a")"), "invalid type: string \"a\", expected a sequence");
    EXPECT_EQ(value_error<PackedTexts>(R"(["a",null])"), "invalid type: null, expected a string");
}

// An id takes its bytes and four more, not a string of its own: a key of
// millions of short ids is marked in a few times its text.
TEST(PackedTexts, AnIdTakesItsBytesAndFourMore) {
    std::string text = "[";
    constexpr std::size_t kIds = 100'000;
    for (std::size_t i = 0; i < kIds; ++i) text += i ? R"(,"q")" : R"("q")";
    text += "]";
    const PackedTexts ids = json::read_text<PackedTexts>(text);
    ASSERT_EQ(ids.size(), kIds);
    EXPECT_LE(ids.held_bytes(), 2 * kIds * (1 + 4));  // room grown by doubling
    EXPECT_EQ(ids.distinct_sorted().size(), 1u);
}

}  // namespace
}  // namespace velquor::types::attempts
