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
