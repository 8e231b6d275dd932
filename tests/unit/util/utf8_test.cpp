#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8, ValidityTable) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"/usr/bin:/bin", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},            // euro sign
        {"\xf0\x9f\x98\x80", true},        // emoji
        {"\xf4\x8f\xbf\xbf", true},        // U+10FFFF
        {std::string("a\0b", 3), true},
        {"\xff", false},
        {"\xc3", false},                   // cut short
        {"\xc0\xaf", false},               // overlong "/"
        {"\xe0\x80\xaf", false},           // overlong
        {"\xed\xa0\x80", false},           // surrogate
        {"\xf4\x90\x80\x80", false},       // above U+10FFFF
        {"\xe2\x82", false},
        {"\x80", false},                   // stray continuation
        {"\xe2\x28\xa1", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(velquor::is_valid_utf8(text), valid) << ::testing::PrintToString(text);
    }
}
