#include "modules/ai_chat/repetition_cut.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velquor::ai_chat;

TEST(RunawayRepetition, TestTable) {
    const std::string b10 = "0123456789";  // 10 bytes
    struct Case {
        std::string text;
        bool runaway;
    } cases[] = {
        {"A\n" + b10 + "\n" + b10 + "\n" + b10 + "\n" + b10 + "\nC", true},
        {"A\n12345678\n12345678\n12345678\n12345678\nC", false},       // 8 bytes: not yet
        {"A\n123456789\n123456789\n123456789\n123456789\nC", true},    // 9 bytes
        {b10 + "\n" + b10 + "\n" + b10 + "\n" + b10, false},            // only four lines
        {"A\n" + b10 + "\n\n  \n" + b10 + "\n\t\n" + b10 + "\n" + b10 + "\nC", true},  // blanks between
        {"A\n  " + b10 + "\n" + b10 + "  \n" + b10 + "\n" + b10 + "\nC", true},        // trimmed equal
        {"A\n" + b10 + "\n" + b10 + "\n" + b10 + "\n" + b10 + "\n" + b10, true},       // last equal too
        {"A\n" + b10 + "\nX" + b10 + "\n" + b10 + "\n" + b10 + "\nC", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_runaway_repetition(c.text), c.runaway) << c.text;
}

TEST(RunawayRepetition, CutKeepsOneCopyOfTheRepeatedLine) {
    const std::string b = "0123456789";
    struct Case {
        std::string text;
        std::string cut;
    } cases[] = {
        {"A\n" + b + "\n" + b + "\n" + b + "\n" + b + "\nC", "A\n" + b},
        {"A\n" + b + "\n" + b + "\n" + b + "\n" + b + "\n" + b, "A\n" + b},
        {b + "\n" + b + "\n" + b + "\n" + b + "\nunfinished", b},                        // run from the start
        {"A\r\nB\r\n" + b + "\r\n" + b + "\r\n" + b + "\r\n" + b + "\r\nC", "A\nB\n" + b},  // CRLF becomes LF
        {"intro\n\n" + b + "\n\n" + b + "\n" + b + "\n" + b + "\nC", "intro\n" + b},
        {"  \n\n", "  \n\n"},  // nothing non-blank: unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(cut_runaway_repetition(c.text), c.cut) << c.text;
}

TEST(RunawayRepetition, SplitLinesDropsCrAndFinalLineFeed) {
    const auto lines = split_lines("a\r\nb\n\nc\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "b");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "c");
    const auto last = last_nonblank_lines(" a \n\nb\nc\nd\ne\nf\n");
    ASSERT_EQ(last.size(), 5u);
    EXPECT_EQ(last[0], "f");
    EXPECT_EQ(last[4], "b");
}

}  // namespace
