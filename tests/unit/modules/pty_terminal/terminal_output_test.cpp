#include "modules/pty_terminal/terminal_output.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using namespace velquor::pty_terminal::detail;
using velquor::platform::ExitStatus;

TEST(TerminalOutput, LinesThatAreSent) {
    struct Case {
        const char* line;
        bool sent;
    } cases[] = {
        {"hi\r\n", true},
        {"\r\n", false},
        {" \t \u00A0\u3000\r\n", false},  // Unicode white space only
        {"Microsoft Windows [Version 10]\r\n", false},
        {"my Terminal Ready line\n", false},
        {"(c) Microsoft Corporation. All rights reserved.\r\n", false},
        {"microsoft windows\r\n", true},  // the test is case-sensitive
        {"  x  ", true},
    };
    for (const Case& c : cases) EXPECT_EQ(should_send(c.line), c.sent) << c.line;
}

// A long line is cut before an escape sequence the screen has not finished:
// each kind of sequence, cut inside and just after its end.
TEST(TerminalOutput, AnUnfinishedEscapeSequenceAtTheEndIsHeldWhole) {
    using velquor::pty_terminal::detail::kLongestHeldEscape;
    using velquor::pty_terminal::detail::unfinished_escape;
    const std::string long_title = "\x1b]0;" + std::string(kLongestHeldEscape, 't');
    const struct {
        std::string text;
        std::size_t held;
    } cases[] = {
        {"plain text", 0},
        {"ab\x1b", 1},
        {"ab\x1b[", 2},
        {"ab\x1b[38;5;19", 9},
        {"ab\x1b[38;5;196m", 0},
        {"ab\x1b[?25", 5},
        {"ab\x1b[?25h", 0},
        {"ab\x1b]0;title", 9},
        {"ab\x1b]0;title\a", 0},
        {"ab\x1b]0;title\x1b", 10},
        {"ab\x1b]0;title\x1b\\", 0},
        {"ab\x1bP1$r", 5},
        {"ab\x1bP1$r\x1b\\", 0},
        {"ab\x1b(", 2},
        {"ab\x1b(B", 0},
        {"ab\x1b" "7", 0},
        {"\x1b[31mred\x1b[0m and \x1b[1", 3},
        // Longer than a sequence is held: cut anyway, or the line would grow without end.
        {"ab" + long_title, 0},
        {"ab" + long_title.substr(0, kLongestHeldEscape), kLongestHeldEscape},
    };
    for (const auto& c : cases) EXPECT_EQ(unfinished_escape(c.text), c.held) << ::testing::PrintToString(c.text);
}

TEST(TerminalOutput, ClosingNoticeWordsTheExit) {
    EXPECT_EQ(closing_notice(ExitStatus::from_wait_status(0)),
              "\r\n\U0001F4A5 Terminal session closed: Process exited normally\r\n");
    EXPECT_EQ(closing_notice(ExitStatus::from_wait_status(1 << 8)),
              "\r\n\U0001F4A5 Terminal session closed: Process exited with error\r\n");
    EXPECT_EQ(closing_notice(ExitStatus::from_wait_status(SIGKILL)),
              "\r\n\U0001F4A5 Terminal session closed: Process exited with error\r\n");
    EXPECT_EQ(kReadyNotice.size(), 58u);
}

}  // namespace
