#include "util/json/error_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/json/value.hpp"

namespace velquor::json {
namespace {

// How a text found where something else was expected is quoted in the
// message: quotes and backslashes escaped, controls (C0, DEL and C1) spelled
// out so no message carries a raw control character.
TEST(JsonErrorText, FoundStringEscapes) {
    struct Case {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"plain", R"(string "plain")"},
        {"a\"b\\c", R"(string "a\"b\\c")"},
        {"\n", R"(string "\n")"},
        {"\t", R"(string "\t")"},
        {"\r", R"(string "\r")"},
        {std::string("\0", 1), R"(string "\0")"},
        {"\x01", R"(string "\u{1}")"},
        {"\x1f", R"(string "\u{1f}")"},
        {"\x08\x0c", R"(string "\u{8}\u{c}")"},
        {"\x7f", R"(string "\u{7f}")"},
        {"\xc2\x80", R"(string "\u{80}")"},
        {"\xc2\x9f", R"(string "\u{9f}")"},
        {"\xc2\xa0", "string \"\xc2\xa0\""},  // no-break space is not a control
        {"/\xc3\xa9\xe2\x82\xac", "string \"/\xc3\xa9\xe2\x82\xac\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(found_string(c.text), c.quoted);
        EXPECT_EQ(found(Value(c.text)), c.quoted);
    }
    EXPECT_EQ(invalid_type(found_string("\t5"), "u32"), R"(invalid type: string "\t5", expected u32)");
}

}  // namespace
}  // namespace velquor::json
