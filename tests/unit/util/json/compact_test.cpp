// The one-pass compact writer gives json::write(json::parse(text)) byte for
// byte, repeated keys included, and refuses what the reader refuses; its walk
// without output (skip_value_unless_repeated) refuses alike and tells a
// repeated key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json/compact.hpp"
#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

enum class Way { parse, compact, skip };

std::string error_text(std::string_view text, Way way) {
    try {
        std::string out;
        TextSource src(text);
        if (way == Way::compact) {
            write_compact(out, text);
        } else if (way == Way::skip) {
            (void)skip_value_unless_repeated(src);
            src.finish();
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
        TextSource src(text);
        EXPECT_TRUE(skip_value_unless_repeated(src));
    }
    std::string many = "{";
    for (int i = 0; i < 5000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\" : " + std::to_string(i);
    many += "}";
    std::string out;
    write_compact(out, many);
    EXPECT_EQ(out, write(parse(many)));
}

TEST(WriteCompact, ARepeatedKeyKeepsItsFirstPlaceAndLastValue) {
    for (const char* text : {R"({"a":1,"a":2})", R"([0,{"x":{"b":1,"c":2,"b":3}}])", R"({"a":1,"\u0061":2})",
                             R"({"a":{"x":1,"x":[2]},"b":0,"a":{"y":{"z":1,"z":{"q":"\n","q":"\u0001"}},"y":3}})",
                             R"({"\"k":1,"b":2,"\"k":3,"b":4,"c":5})"}) {
        SCOPED_TRACE(text);
        std::string out = "kept:";
        write_compact(out, text);
        EXPECT_EQ(out, "kept:" + write(parse(text)));
        TextSource src(text);
        EXPECT_FALSE(skip_value_unless_repeated(src)) << "the walk without output tells it";
    }
}

TEST(WriteCompact, RefusesWhatTheReaderRefuses) {
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    for (const std::string& text : std::vector<std::string>{"", "[1,]", "{\"a\" 1}", "[1] x", "1e999", "\"\\ud800\"", "\"\xFF\"", "tru",
                                   "{\"a\":1,}", "[01]", deep}) {
        SCOPED_TRACE(text);
        const std::string reader = error_text(text, Way::parse);
        ASSERT_NE(reader, "");
        EXPECT_EQ(error_text(text, Way::compact), reader);
        EXPECT_EQ(error_text(text, Way::skip), reader);
        std::string out = "kept";
        EXPECT_THROW(write_compact(out, text), ReadError);
        EXPECT_EQ(out, "kept");
    }
}

}  // namespace
}  // namespace velquor::json
