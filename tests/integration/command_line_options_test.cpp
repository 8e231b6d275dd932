// The program's own options, as a user types them without a display: help,
// version and the self-check answer on standard output and end; a word the program does not
// read is named on standard error and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/package_info.hpp"
#include "fixtures/patched_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "platform/process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;
namespace fs = std::filesystem;
using vt::with_text;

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

// Runs `program` (the built one unless named) with no input, its output
// collected; with no display unless one is named.
Finished run_without_display(const std::vector<std::string>& args, const std::filesystem::path& home,
                             const std::string& display = "", const std::filesystem::path& program = VELQUOR_BIN) {
    platform::Child child = platform::spawn({.program = program.string(),
                                             .args = args,
                                             .cwd = home,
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

// The check an update runs on a new build: the built program's three files in
// a folder of their own, and the same with one of them made unusable here.
TEST(CommandLineOptions, TheSelfCheckPassesForTheBuildAndNamesEachUnusablePart) {
    const fs::path built = fs::path(VELQUOR_BIN).parent_path();
    const std::string keeper = fs::path(VELQUOR_KEEPER).filename().string();
    const std::string own = "velquor: self-check: ";
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> spoil;
        int code;
        std::string err;  // the start of what it says on standard error
    } cases[] = {
        {"the build as it is", [](const fs::path&) {}, 0, ""},
        {"a window module needing a library this machine lacks",
         [](const fs::path& folder) {
             vt::write_file(folder / "velquor-window.so",
                            with_text(vt::read_file(folder / "velquor-window.so"), "libwebkit2gtk-4.1.so.0",
                                      "libwebkit2gtk-4.9.so.0"));
         },
         1,
         own + "the window module cannot be loaded: libwebkit2gtk-4.9.so.0: cannot open shared object file: No such "
               "file or directory\n"},
        {"a program naming a library it opens when needed that this machine lacks",
         [](const fs::path& folder) {
             vt::write_file(folder / "velquor",
                            with_text(vt::read_file(folder / "velquor"), "libcurl.so.4", "libcurQ.so.4"));
             fs::permissions(folder / "velquor", fs::perms::owner_all);
         },
         1,
         own + "a library it opens when needed cannot be loaded: libcurQ.so.4: cannot open shared object file: No "
               "such file or directory\n"},
        {"no keeper of its build beside it", [&](const fs::path& folder) { fs::remove(folder / keeper); }, 1,
         own + "its keeper " + keeper + " is not beside it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vt::TempDir dir;
        const fs::path folder = dir / "unpacked";
        fs::create_directories(folder);
        fs::create_directories(dir / "home");
        for (const std::string& name : {std::string("velquor"), std::string("velquor-window.so"), keeper})
            fs::copy_file(built / name, folder / name);
        c.spoil(folder);
        const Finished f = run_without_display({"--self-check"}, dir / "home", "", folder / "velquor");
        EXPECT_EQ(f.code, c.code) << f.err;
        if (c.code == 0) {
            const auto v = config::built_in_package_info().version;
            EXPECT_EQ(f.out, "velquor " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                 std::to_string(v.patch) + "\n");
        } else {
            EXPECT_EQ(f.out, "");
            EXPECT_NE(f.err.find(c.err), std::string::npos) << f.err;
        }
    }
}

}  // namespace
