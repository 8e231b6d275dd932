/*
 * Checks how read_command_line turns an argument list into flags, optional values, a fault text
 * and a list of the arguments it did not use. The tables cover accepted input, malformed input and
 * ignored input, and each row is parsed afresh, so no state passes between rows. An optional
 * second argument says which test-only options the build has; the same arguments are read when it
 * enables them and come back as unknown options when it does not.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace {

using velquor::app::read_command_line;

// Unknown arguments are no fault here, and "--" ends option reading: in the row that starts with
// it, headless stays false and "/d" is not taken as the folder.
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
    // Kept out of the table because its rows are parsed without the second argument, which
    // --test-clock needs to be accepted.
    EXPECT_EQ(read_command_line({"--headless", "--test-clock", "/c"}, {true, true}).test_clock, "/c");
    for (const auto& c : cases) {
        auto line = read_command_line(c.args);
        // The first row has no arguments, and front() on an empty vector is undefined, hence the
        // "(none)" label.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        EXPECT_FALSE(line.malformed);
        EXPECT_EQ(line.headless, c.headless);
        EXPECT_EQ(line.data_dir ? line.data_dir->string() : "", c.data_dir);
    }
}

TEST(CommandLine, OnlyAMalformedDataFolderIsAnError) {
    // An option with a missing value is reported as such, while one with a value but no --headless
    // gets the other fault. A wait must be a number from end to end: "5ms" starts with a digit and
    // is still refused, as is "-5".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--data-dir"}, "--data-dir needs a DIR"},
        {{"--headless", "--data-dir"}, "--data-dir needs a DIR"},
        {{"--data-dir="}, "--data-dir needs a DIR"},
        {{"--data-dir", ""}, "--data-dir needs a DIR"},
        {{"--headless", "--test-clock"}, "--test-clock needs a FILE"},
        {{"--headless", "--test-toolchain-sources"}, "--test-toolchain-sources needs a FILE"},
        {{"--test-clock", "/c"}, "--test-clock needs --headless"},
        {{"--test-toolchain-sources", "/s"}, "--test-toolchain-sources needs --headless"},
        {{"--headless", "--test-lock-wait"}, "--test-lock-wait needs a number of milliseconds"},
        {{"--headless", "--test-lock-wait", "soon"}, "--test-lock-wait needs a number of milliseconds"},
        {{"--headless", "--test-lock-wait", "-5"}, "--test-lock-wait needs a number of milliseconds"},
        {{"--headless", "--test-lock-wait", "5ms"}, "--test-lock-wait needs a number of milliseconds"},
        {{"--test-lock-wait", "300"}, "--test-lock-wait needs --headless"},
    };
    // Both switches are on so that the test options get as far as these faults; with them off the
    // answer would be "unknown option".
    const velquor::app::TestOptionsBuilt test_build{true, true};
    for (const auto& [args, fault] : cases) {
        const auto line = read_command_line(args, test_build);
        EXPECT_TRUE(line.malformed) << args.back();
        EXPECT_EQ(line.fault, fault);
    }
}

// A shipped build takes its clocks and toolchain sources from nowhere else.
TEST(CommandLine, AShippedBuildRefusesTheTestOptions) {
    const std::vector<std::string> clock{"--headless", "--test-clock", "/c"};
    const std::vector<std::string> sources{"--headless", "--test-toolchain-sources", "/s"};
    const std::vector<std::string> lock_wait{"--headless", "--test-lock-wait", "300"};
    const velquor::app::TestOptionsBuilt shipped{};
    for (const auto& [args, fault] : {std::pair{clock, "unknown option --test-clock"},
                                      std::pair{sources, "unknown option --test-toolchain-sources"},
                                      std::pair{lock_wait, "unknown option --test-lock-wait"}}) {
        const auto refused = read_command_line(args, shipped);
        EXPECT_TRUE(refused.malformed);
        EXPECT_EQ(refused.fault, fault);
        // A refused option must leave its value unset too, not just raise the fault.
        EXPECT_FALSE(refused.test_clock || refused.test_toolchain_sources || refused.test_lock_wait);
    }
    // Turning on test_clock alone also admits --test-lock-wait, so "300" is read as 300 ms,
    // whereas the sources option below stays unknown.
    EXPECT_EQ(read_command_line(lock_wait, {.test_clock = true}).test_lock_wait, std::chrono::milliseconds(300));
    const auto clock_only = read_command_line(sources, {.test_clock = true});
    EXPECT_EQ(clock_only.fault, "unknown option --test-toolchain-sources");
    const auto taken = read_command_line(clock, {.test_clock = true});
    EXPECT_FALSE(taken.malformed);
    EXPECT_EQ(taken.test_clock, "/c");
}

TEST(CommandLine, HelpAndVersionAreReadAndWhatIsNotReadIsListed) {
    struct Case {
        std::vector<std::string> args;
        bool help;
        bool version;
        // Listed in the order given. Values taken by an option, such as "/d", are not in it, nor
        // is "--" itself, but option names after "--" are.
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
        auto line = read_command_line(c.args, {true, true});
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.ignored, c.ignored);
    }
}

}  // namespace
