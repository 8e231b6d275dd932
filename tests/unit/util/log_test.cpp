/*
 * Exercises logging from the filter rules up to the installed file. Filters are first asked
 * directly which targets and levels they allow; then lines are sent through the free functions and
 * Logger handles and looked for in a real log file or in a LogCapture. The installed settings and
 * the filter are shared by the whole process, so the tests that change them end with uninstall.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "util/error.hpp"
#include "util/log/app_log_settings.hpp"
#include "util/log/capture.hpp"
#include "util/log/install.hpp"
#include "util/log/log.hpp"

namespace fs = std::filesystem;
namespace vlog = velquor::log;
using vlog::Level;
using velquor::testing::read_file;
using velquor::testing::TempDir;

namespace {

// getline drops the newline, and a final newline adds no empty line, so the count is that of the
// lines written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// TearDown also runs when an ASSERT ends a test early, so installed settings do not reach the next
// test. The test's own TempDir is already destroyed by then.
class UninstallAfter : public ::testing::Test {
protected:
    void TearDown() override { vlog::uninstall(); }
};

}  // namespace

TEST(AppLogFilter, TargetTable) {
    const auto filter = vlog::app_log_filter();
    struct Case {
        const char* target;
        Level level;
        bool written;
    } cases[] = {
        {"app_lib::modules::ai_server", Level::Info, true},
        {"app_lib::modules::ai_server", Level::Warn, true},
        {"app_lib::modules::ai_server", Level::Error, true},
        {"app_lib::modules::ai_server", Level::Debug, false},
        {"app_lib::modules::ai_server::health", Level::Info, true},
        {"app_lib::modules::ai_backend", Level::Info, true},
        {"app_lib::modules::ai_machine", Level::Warn, true},
        {"app_lib::modules::ai_proc", Level::Error, true},
        {"app_lib::modules::ai_speech", Level::Info, true},
        {"app_lib::modules::ai_runtime", Level::Debug, false},
        {"app_lib::modules::ai_runtime", Level::Trace, false},
        {"app_lib::commands::ai", Level::Info, true},
        {"app_lib::commands::ai::chat", Level::Warn, true},
        // A longer name that only starts with an entry is not below it.
        {"app_lib::modules::ai_server_extra", Level::Error, false},
        {"app_lib::commands::aix", Level::Error, false},
        // Parents and neighbours of the entries stay off.
        {"app_lib", Level::Error, false},
        {"app_lib::modules", Level::Error, false},
        {"app_lib::modules::process_manager", Level::Warn, false},
        {"app_lib::commands::labs", Level::Error, false},
        {"", Level::Error, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter.allows(c.target, c.level), c.written) << c.target << " " << vlog::level_name(c.level);
    }
    // With Off as the default, a target that no entry covers is silent even at Error.
    EXPECT_EQ(filter.default_level(), Level::Off);
    EXPECT_EQ(filter.entries().size(), 7u);
}

TEST(LevelFilter, LongestEntryDecidesAndSetReplaces) {
    vlog::LevelFilter filter(Level::Warn);
    // Three nested entries with different levels show which one decides: "a::b::d" falls under
    // "a::b" and is off, while "a::b::c::d" falls under the longer "a::b::c" and lets errors
    // through.
    filter.set("a", Level::Debug).set("a::b", Level::Off).set("a::b::c", Level::Error);
    EXPECT_TRUE(filter.allows("x", Level::Warn));
    EXPECT_FALSE(filter.allows("x", Level::Info));
    EXPECT_TRUE(filter.allows("a::z", Level::Debug));
    EXPECT_FALSE(filter.allows("a::b", Level::Error));
    EXPECT_FALSE(filter.allows("a::b::d", Level::Error));
    EXPECT_TRUE(filter.allows("a::b::c::d", Level::Error));
    EXPECT_FALSE(filter.allows("a::b::c", Level::Warn));
    // Off is a setting for a filter, not a level to log at, so it is refused even where Debug is
    // open.
    EXPECT_FALSE(filter.allows("a", Level::Off));

    filter.set("a::b", Level::Info);
    // Still three: setting a known target changes its entry and adds none.
    EXPECT_EQ(filter.entries().size(), 3u);
    EXPECT_TRUE(filter.allows("a::b::d", Level::Info));
}

TEST_F(UninstallAfter, AppFileKeepsOneFileAndStartsAnewAtTheLimit) {
    TempDir dir;
    const auto folder = dir / "logs";  // made by install
    vlog::install(vlog::app_log_settings(folder));
    const auto file = folder / "Velquor.log";

    // Lines outside the seven targets never reach the file.
    vlog::error("app_lib", "[ai] could not restrict the webview's access to the engine files: x");
    vlog::debug("app_lib::modules::ai_runtime", "[ai] debug detail");
    vlog::warn("app_lib::modules::process_manager", "[process] warn detail");
    EXPECT_EQ(read_file(file), "");

    // Equal-length lines, so the number that fits under the limit is known.
    const std::string padding(900, '.');
    // The index is padded to six digits, so each line takes the same number of bytes.
    auto line = [&](int i) {
        char index[16];
        std::snprintf(index, sizeof index, "%06d", i);
        return std::string("[ai] line ") + index + " " + padding;
    };
    vlog::info("app_lib::modules::ai_server", line(0));
    // Measured from the file rather than worked out, so it includes whatever the log puts around
    // the message. It also needs the line to be in the file as soon as info returns.
    const auto line_bytes = fs::file_size(file);
    ASSERT_GT(line_bytes, padding.size());
    // Rounds down: per_file lines fit under the limit and one more would pass it.
    const int per_file = static_cast<int>(vlog::kAppLogMaxBytes / line_bytes);

    for (int i = 1; i < per_file; ++i) vlog::info("app_lib::modules::ai_server", line(i));
    EXPECT_EQ(fs::file_size(file), line_bytes * static_cast<std::uintmax_t>(per_file));
    EXPECT_LE(fs::file_size(file), vlog::kAppLogMaxBytes);

    // The first of these five no longer fits, so the file starts anew with it and holds just lines
    // per_file to per_file + 4.
    for (int i = per_file; i < per_file + 5; ++i) vlog::info("app_lib::modules::ai_server", line(i));
    const auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines.front().find(line(per_file)), std::string::npos);
    EXPECT_NE(lines.front().find("[app_lib::modules::ai_server]"), std::string::npos);
    EXPECT_NE(lines.back().find(line(per_file + 4)), std::string::npos);

    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    // The full file is not kept under another name beside the new one.
    EXPECT_EQ(files, std::vector<std::string>{"Velquor.log"});
}

TEST_F(UninstallAfter, LogFileIsNotInheritedByChildren) {
    TempDir dir;
    vlog::install(vlog::app_log_settings(dir / "logs"));
    int log_fds = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // Each entry is a link from a descriptor number to what it has open. The error code form
        // lets an entry that cannot be read be skipped instead of ending the test.
        const auto target = fs::read_symlink(e.path(), ec);
        if (ec || target.filename() != "Velquor.log") continue;
        const int fd = std::stoi(e.path().filename().string());
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ++log_fds;
    }
    // Exactly one, so the test cannot pass by finding no log descriptor at all.
    EXPECT_EQ(log_fds, 1);
}

TEST_F(UninstallAfter, FailedInstallKeepsThePreviousSettings) {
    TempDir dir;
    vlog::install(vlog::app_log_settings(dir / "logs"));
    // A plain file stands where the log folder should be, so the second install cannot make its
    // folder and throws.
    velquor::testing::write_file(dir / "not-a-folder", "");
    EXPECT_THROW(vlog::install(vlog::app_log_settings(dir / "not-a-folder")), velquor::Error);

    vlog::info("app_lib::commands::ai", "[ai] still here");
    EXPECT_NE(read_file(dir / "logs" / "Velquor.log").find("[ai] still here"), std::string::npos);
}

TEST(LogCapture, RecordsLinesAndRestoresTheFilter) {
    vlog::set_filter(vlog::app_log_filter());
    // Made before the capture on purpose: the handle must follow each later change of filter
    // rather than keep the one it started with.
    vlog::Logger runtime_log("app_lib::modules::ai_runtime");
    {
        // Without a filter of its own the capture takes all three lines below, though the app
        // filter would drop the second and third.
        vlog::LogCapture capture;
        runtime_log.error("[ai] the manifest key is unreadable ({})", "Invalid padding");
        vlog::debug("app_lib::modules::pty_terminal", "[PtyManager] Creating new PTY session: {}", 7);
        // With no arguments the text is not treated as a format, so its braces are kept.
        vlog::info("app_lib", "[ai] braces {} stay as they are");

        const auto records = capture.records();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].level, Level::Error);
        EXPECT_EQ(records[0].target, "app_lib::modules::ai_runtime");
        EXPECT_EQ(records[0].message, "[ai] the manifest key is unreadable (Invalid padding)");
        EXPECT_EQ(records[1].message, "[PtyManager] Creating new PTY session: 7");
        EXPECT_EQ(records[2].message, "[ai] braces {} stay as they are");
        EXPECT_TRUE(capture.contains("Creating new PTY"));
        capture.clear();
        EXPECT_TRUE(capture.records().empty());
    }
    // The app filter is back, also for a handle made before the capture.
    EXPECT_TRUE(runtime_log.enabled(Level::Info));
    EXPECT_FALSE(runtime_log.enabled(Level::Debug));
    EXPECT_FALSE(vlog::enabled(Level::Debug, "app_lib::modules::pty_terminal"));

    {
        // Given a filter, the capture obeys it: Debug is below what "ai_runtime" lets through,
        // while "ai_proc::registry" lies under the "ai_proc" entry and passes at Warn.
        vlog::LogCapture with_app_filter(vlog::app_log_filter());
        runtime_log.debug("[ai] not captured");
        vlog::warn("app_lib::modules::ai_proc::registry", "[ai] captured");
        ASSERT_EQ(with_app_filter.records().size(), 1u);
        EXPECT_EQ(with_app_filter.records()[0].message, "[ai] captured");
    }
    // Done by hand because this test does not use the UninstallAfter fixture.
    vlog::uninstall();
}
