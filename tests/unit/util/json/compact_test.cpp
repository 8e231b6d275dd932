// The compact writer gives json::write(json::parse(text)) byte for byte,
// repeated keys included, at any depth and in any value, and refuses what
// the reader refuses; its walk without output (check_text) refuses alike.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json/compact.hpp"
#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

enum class Way { parse, compact, check };

std::string error_text(std::string_view text, Way way) {
    try {
        std::string out;
        if (way == Way::compact) {
            write_compact(out, text);
        } else if (way == Way::check) {
            check_text(text);
        } else {
            (void)parse(text);
        }
    } catch (const ReadError& e) {
        return e.context();
    }
    return "";
}

TEST(WriteCompact, GivesTheWritersBytes) {
    const char* texts[] = {
        " null ", "true", "false", "0", "-0", "1.0", "1.50", "1e2", "-1E-2", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
        R"("a\/b\u00e9\n\t\u0001\ud83d\ude00")", "\"\xC3\xA9\x7F\"", "[ ]", "{ }", " [ 1 , [ [ ] , { } ] , \"x\" ] ",
        "{ \"b\" : 1 ,\n \"a\" : { \"c\" : [ null , true ] } , \"\\u0062b\" : \"\" }",
        R"({"a":{"x":1},"b":{"x":2},"c":[{"x":3},{"x":3}]})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string out = "kept:";
        write_compact(out, text);
        EXPECT_EQ(out, "kept:" + write(parse(text)));
        EXPECT_NO_THROW(check_text(text));
    }
    std::string many = "{";
    for (int i = 0; i < 5000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\" : " + std::to_string(i);
    many += "}";
    std::string out;
    write_compact(out, many);
    EXPECT_EQ(out, write(parse(many)));
}

// Two keys whose hashes share their low half, which is all of a key's hash
// the walk noting repeats keeps: they must stay two keys.
std::pair<std::string, std::string> keys_sharing_half_a_hash() {
    std::unordered_map<std::uint32_t, std::string> seen;
    for (int i = 0;; ++i) {
        std::string key = "h" + std::to_string(i);
        const auto half = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
        const auto [at, added] = seen.emplace(half, key);
        if (!added) return {at->second, key};
    }
}

TEST(WriteCompact, ARepeatedKeyKeepsItsFirstPlaceAndLastValue) {
    // A repeated key at every level, each level's last value holding the next.
    std::string nested = "0";
    for (int i = 0; i < 120; ++i) nested = R"({"k":[1],"o":)" + std::to_string(i) + R"(,"k":)" + nested + "}";
    std::string dense = "{";
    for (int i = 0; i < 3000; ++i) dense += "\"a" + std::to_string(i % 1000) + "\":" + std::to_string(i) + ",";
    dense += "\"z\":{\"y\":1,\"y\":2}}";
    const auto [h1, h2] = keys_sharing_half_a_hash();
    const std::string halves = R"({")" + h1 + R"(":1,")" + h2 + R"(":2,"r":0,"r":1})";
    const std::string halves_repeated = R"({")" + h1 + R"(":1,")" + h2 + R"(":2,")" + h1 + R"(":3})";
    const std::vector<std::string> texts = {
        R"({"a":1,"a":2})", R"([0,{"x":{"b":1,"c":2,"b":3}}])", R"({"a":1,"\u0061":2})",
        R"({"a":{"x":1,"x":[2]},"b":0,"a":{"y":{"z":1,"z":{"q":"\n","q":"\u0001"}},"y":3}})",
        R"({"\"k":1,"b":2,"\"k":3,"b":4,"c":5})",
        // Repeats inside a value that is passed over, and inside the one kept.
        R"({"a":{"b":1,"b":2},"c":[{"d":1,"d":{"e":1,"e":2}}],"a":{"f":{"g":1,"g":2},"f":{"h":1,"h":3}}})",
        R"({"a\u0062":1, "ab" : 2 ,"a\u0062":3})", nested, dense, halves, halves_repeated};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 200));
        std::string out = "kept:";
        write_compact(out, text);
        EXPECT_EQ(out, "kept:" + write(parse(text)));
        std::string value = "kept:";
        const std::string within = " " + text + " ,";
        TextSource src(within);
        append_compact_value(src, value);
        EXPECT_EQ(value, out) << "from within a text";
    }
}

TEST(WriteCompact, RefusesWhatTheReaderRefuses) {
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    // Faults after a repeated key, and past the depth limit in the repeat's value.
    const std::string deep_repeat = R"({"a":1,"a":)" + std::string(127, '[') + std::string(127, ']') + "}";
    for (const std::string& text : std::vector<std::string>{"", "[1,]", "{\"a\" 1}", "[1] x", "1e999", "\"\\ud800\"", "\"\xFF\"", "tru",
                                   "{\"a\":1,}", "[01]", deep, R"({"a":1,"a":2,"b":[1,]})", deep_repeat}) {
        SCOPED_TRACE(text);
        const std::string reader = error_text(text, Way::parse);
        ASSERT_NE(reader, "");
        EXPECT_EQ(error_text(text, Way::compact), reader);
        EXPECT_EQ(error_text(text, Way::check), reader);
        std::string out = "kept";
        EXPECT_THROW(write_compact(out, text), ReadError);
        EXPECT_EQ(out, "kept");
    }
}

// A value checked in place answers its own text, white space around it left
// out, and is held to the depth limit from where it stands.
TEST(CheckedValueText, AnswersTheValuesTextCheckedWhereItStands) {
    for (const std::string value : {"1", "-0.5e3", R"("a\"b")", "[ 1 , {\"a\" : [] } ]", "null"}) {
        SCOPED_TRACE(value);
        const std::string text = "[ \n" + value + " \t, 2]";
        TextSource src(text);
        src.begin_array();
        ASSERT_TRUE(src.next_element());
        EXPECT_EQ(checked_value_text(src), value);
        ASSERT_TRUE(src.next_element());
        EXPECT_EQ(checked_value_text(src), "2");
    }
    const auto within_one = [](int levels) {
        const std::string text = "[" + std::string(levels, '[') + std::string(levels, ']') + "]";
        TextSource src(text);
        src.begin_array();
        (void)src.next_element();
        return checked_value_text(src).size();
    };
    EXPECT_EQ(within_one(126), 252u);
    EXPECT_THROW(within_one(127), ReadError);
    TextSource bad("[1,]");
    EXPECT_THROW(checked_value_text(bad), ReadError);
}

// The walk that notes repeats keeps four-byte places: a text of 4 GiB or
// more that repeats a key is refused, not written from places cut short;
// one byte less is written.
TEST(WriteCompact, ATextOf4GiBRepeatingAKeyIsRefused) {
    const std::size_t size = std::size_t{1} << 32;  // untouched pages cost nothing
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    const std::string_view head = R"({"a":1,"a":2})";
    std::memcpy(at, head.data(), head.size());
    const auto compact_of = [&](std::size_t length) {
        TextSource src(std::string_view(static_cast<const char*>(at), length));
        std::string out = "kept";
        append_compact_value(src, out);
        return out;
    };
    EXPECT_EQ(compact_of(size - 1), R"(kept{"a":2})");
    EXPECT_THROW(compact_of(size), RepeatsTooFar);
    munmap(at, size);
}

}  // namespace
}  // namespace velquor::json
