// The program's own options, as a user types them without a display: help
// and version answer on standard output and end; a word the program does not
// read is named on standard error and changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/package_info.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "platform/process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace velquor;

struct Finished {
    int code;
    std::string out;
    std::string err;
};

std::string read_all(platform::PipeReader pipe) {
    std::string text;
    char buf[4096];
    while (std::size_t n = pipe.read(buf)) text.append(buf, n);
    return text;
}

// Runs the program with no input, its output collected; with no display
// unless one is named.
Finished run_without_display(const std::vector<std::string>& args, const std::filesystem::path& home,
                             const std::string& display = "") {
    platform::Child child = platform::spawn({.program = VELQUOR_BIN,
                                             .args = args,
                                             .env = {{"DISPLAY", display},
                                                     {"WAYLAND_DISPLAY", ""},
                                                     {"HOME", home.string()},
                                                     {"XDG_RUNTIME_DIR", home.string()},
                                                     {"XDG_DATA_HOME", (home / "data").string()}},
                                             .stdout_mode = platform::Stdio::piped,
                                             .stderr_mode = platform::Stdio::piped,
                                             .kill_on_drop = true});
    std::string out = read_all(*child.take_stdout());  // both are short: neither pipe fills meanwhile
    std::string err = read_all(*child.take_stderr());
    return {child.wait_blocking().code(), std::move(out), std::move(err)};
}

TEST(CommandLineOptions, HelpAndVersionAnswerWithoutADisplay) {
    velquor::testing::TempDir home;
    for (const char* help : {"--help", "-h"}) {
        const Finished f = run_without_display({help}, home.path());
        EXPECT_EQ(f.code, 0) << help;
        EXPECT_EQ(f.out.rfind("usage: velquor [--headless", 0), 0u) << f.out;
        EXPECT_NE(f.out.find("--data-dir DIR"), std::string::npos) << f.out;
    }
    const Finished version = run_without_display({"--version"}, home.path());
    EXPECT_EQ(version.code, 0);
    const auto v = config::built_in_package_info().version;
    EXPECT_EQ(version.out, "velquor " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                               std::to_string(v.patch) + "\n");

    // Without --help, no display is still an error.
    EXPECT_EQ(run_without_display({}, home.path()).code, 2);
}

TEST(CommandLineOptions, WordsTheProgramDoesNotReadAreNamedAndChangeNothing) {
    velquor::testing::TempDir root;
    velquor::testing::HeadlessProcess p(root.path(), {"--bogus", "file:///x", "--", "--help"});
    p.send(R"({"id":1,"cmd":"get_platform","args":{}})");
    EXPECT_EQ(json::write(p.answer(1)), R"({"id":1,"ok":"linux"})");
    p.close_input();
    auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
    EXPECT_NE(p.stderr_text().find("velquor: ignored: --bogus file:///x --help\n"), std::string::npos)
        << p.stderr_text();
}

// Each command line ends the program with status 2, its fault named before the usage.
void expect_named_before_the_usage(const velquor::testing::TempDir& home,
                                   const std::vector<std::pair<std::vector<std::string>, std::string>>& cases) {
    for (const auto& [args, fault] : cases) {
        const Finished f = run_without_display(args, home.path());
        EXPECT_EQ(f.code, 2) << args.back();
        EXPECT_EQ(f.err.rfind(fault + "usage: velquor [--headless", 0), 0u) << f.err;
        EXPECT_EQ(f.out, "");
    }
}

// A wrong command line names what is wrong before the usage.
TEST(CommandLineOptions, AWrongOptionIsNamedBeforeTheUsage) {
    velquor::testing::TempDir home;
    expect_named_before_the_usage(home, {{{"--headless", "--data-dir"}, "velquor: --data-dir needs a DIR\n"},
                                         {{"--data-dir="}, "velquor: --data-dir needs a DIR\n"}});
}

// Registered only where the build takes --test-clock.
TEST(CommandLineOptions, AWrongTestClockOptionIsNamedBeforeTheUsage) {
    velquor::testing::TempDir home;
    expect_named_before_the_usage(home, {{{"--headless", "--test-clock"}, "velquor: --test-clock needs a FILE\n"},
                                         {{"--test-clock", "/c"}, "velquor: --test-clock needs --headless\n"}});
}

// A display that cannot be opened ends the program as no display does.
TEST(CommandLineOptions, ADisplayThatCannotBeOpenedIsLikeNone) {
    velquor::testing::TempDir home;
    const Finished f = run_without_display({}, home.path(), ":987654");
    EXPECT_EQ(f.code, 2) << f.err;
    EXPECT_NE(f.err.find("velquor: cannot open the display"), std::string::npos) << f.err;
}

}  // namespace
