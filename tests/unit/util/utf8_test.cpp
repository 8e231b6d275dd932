/*
 * Holds three UTF-8 helpers to tables of raw bytes: whether a text is valid, what it becomes with
 * its invalid parts replaced, and how many bytes at its end begin a character still to be
 * completed.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8, ValidityTable) {
    // The text with a zero byte is built with its length, since a plain literal would end at the
    // zero.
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

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
    const std::string R = "\xEF\xBF\xBD";
    // A cut but so far valid start gets one replacement as a whole. In E2 28 A1 the E2 gets one,
    // 28 stays as "(", and the stray A1 gets another. ED A0 80 gets three, as A0 may not follow
    // ED.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"caf\xe9!", "caf" + R + "!"},               // Latin-1 byte
        {"\xe2\x82", R},                             // a cut euro sign: one replacement
        {"ab\xf0\x9f\x98", "ab" + R},                // a cut emoji at the end
        {"\xe2\x28\xa1", R + "(" + R},
        {"\xc0\xaf", R + R},                         // overlong: neither byte can start
        {"\xed\xa0\x80", R + R + R},                 // surrogate
        {"\x80\x80", R + R},
        {"x\xff\xfey", "x" + R + R + "y"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(velquor::utf8_lossy(in), want) << ::testing::PrintToString(in);
}

TEST(Utf8, IncompleteTailTable) {
    // A tail counts only while more bytes could complete it: F0 9F 98 lacks one byte and gives 3.
    // ED A0 and E2 28 can no longer become a character, so they give 0, as a finished one does.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},          {"abc", 0},          {"a\xc3", 1},        {"a\xc3\xa9", 0},
        {"\xe2\x82", 2},  {"\xe2", 1},         {"\xe2\x82\xac", 0}, {"\xf0\x9f\x98", 3},
        {"\xf0\x9f", 2},  {"\xf0\x9f\x98\x80", 0},
        {"\xff", 0},      {"\x80", 0},         {"\xe2\x28", 0},     {"\xed\xa0", 0},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(velquor::utf8_incomplete_tail(in), want) << ::testing::PrintToString(in);
}
