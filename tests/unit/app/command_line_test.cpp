#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace {

using velquor::app::read_command_line;

TEST(CommandLine, TheTwoOptionsAreReadAndLauncherArgumentsLeftAlone) {
    struct Case {
        std::vector<std::string> args;
        bool headless;
        std::string data_dir;  // "" when none
    } cases[] = {
        {{}, false, ""},
        {{"--headless"}, true, ""},
        {{"--data-dir", "/d"}, false, "/d"},
        {{"--data-dir=/d", "--headless"}, true, "/d"},
        {{"https://example.test/x", "--foo", "-v"}, false, ""},
        {{"%U"}, false, ""},
        {{"--", "--headless", "--data-dir", "/d"}, false, ""},
        {{"--data-dir", "--headless"}, false, "--headless"},  // the folder is whatever follows
    };
    EXPECT_EQ(read_command_line({"--headless", "--test-clock", "/c"}).test_clock, "/c");
    for (const auto& c : cases) {
        auto line = read_command_line(c.args);
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        EXPECT_FALSE(line.malformed);
        EXPECT_EQ(line.headless, c.headless);
        EXPECT_EQ(line.data_dir ? line.data_dir->string() : "", c.data_dir);
    }
}

TEST(CommandLine, OnlyAMalformedDataFolderIsAnError) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--data-dir"},
             {"--headless", "--data-dir"},
             {"--data-dir="},
             {"--data-dir", ""},
             {"--headless", "--test-clock"},
             {"--test-clock", "/c"}}) {
        EXPECT_TRUE(read_command_line(args).malformed) << args.back();
    }
}

TEST(CommandLine, HelpAndVersionAreReadAndWhatIsNotReadIsListed) {
    struct Case {
        std::vector<std::string> args;
        bool help;
        bool version;
        std::vector<std::string> ignored;
    } cases[] = {
        {{"--help"}, true, false, {}},
        {{"-h", "--headless"}, true, false, {}},
        {{"--version"}, false, true, {}},
        {{"--headless", "--bogus", "--data-dir", "/d", "x"}, false, false, {"--bogus", "x"}},
        {{"%U", "--", "--help", "--version"}, false, false, {"%U", "--help", "--version"}},
        {{"--headless", "--data-dir=/d", "--test-clock", "/c"}, false, false, {}},
    };
    for (const auto& c : cases) {
        auto line = read_command_line(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.ignored, c.ignored);
    }
}

}  // namespace
