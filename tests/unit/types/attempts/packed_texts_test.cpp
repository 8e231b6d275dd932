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

// A text takes its bytes and four more, not a string of its own, and a list
// read from text holds room for what it reads alone (grown by doubling it
// would hold up to twice that): a key of millions of short ids, or of empty
// right texts, is marked in a few times its text.
TEST(PackedTexts, ATextTakesItsBytesAndFourMore) {
    constexpr std::size_t kTexts = 100'001;  // just past a doubling's step
    for (const std::string_view item : {R"("q")", R"("")", R"("\u0071")"}) {
        SCOPED_TRACE(item);
        std::string text = "[";
        for (std::size_t i = 0; i < kTexts; ++i) (text += i ? "," : "") += item;
        text += "]";
        const PackedTexts read = json::read_text<PackedTexts>(text);
        ASSERT_EQ(read.size(), kTexts);
        const std::size_t bytes = item.size() - 2;  // as written; an escape reads shorter
        EXPECT_LE(read.held_bytes(), kTexts * (bytes + 4) + 32);
        EXPECT_GE(read.held_bytes(), kTexts * 4);
    }
    EXPECT_EQ(json::read_text<PackedTexts>(R"(["a","b\n",""])"), (PackedTexts{"a", "b\n", ""}));
    EXPECT_EQ(read_error<PackedTexts>(R"(["a","b",7,"c"])"), "invalid type: integer `7`, expected a string")
        << "the count ahead stops where the read fails";
}

// Ids repeated in a row are passed over before sorting, and hold no place:
// the places kept are one per run of equal ids, however long the runs.
TEST(PackedTexts, RepeatsInARowArePassedOverBeforeSorting) {
    constexpr std::size_t kRun = 100'000;
    PackedTexts ids;
    for (const std::string_view id : {"b", "a", "b"})
        for (std::size_t i = 0; i < kRun; ++i) ids.push_back(id);
    const std::vector<std::uint32_t> order = ids.distinct_sorted();
    EXPECT_EQ(distinct(ids), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_LE(order.capacity(), 3u) << "one place per run, not per id";
    EXPECT_EQ(order[0], kRun) << "the first of its run";
}

}  // namespace
}  // namespace velquor::types::attempts
