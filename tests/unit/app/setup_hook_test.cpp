/*
 * Checks the two capability texts that set-up hands to the app, then runs setup_app on a test app
 * and looks at what it leaves behind: the capability list, the log folder and the modes on disk.
 * The last test gives the app an error in place of its data folder and expects set-up to pass that
 * error on. Tests in which set-up succeeds end with log::uninstall, so that the installed log does
 * not reach into the next test.
 */
#include "app/setup_hook.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <stdexcept>

#include "config/runtime_capabilities.hpp"
#include "fixtures/json_keys.hpp"
#include "fixtures/test_app.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/log/app_log_settings.hpp"
#include "util/log/install.hpp"

namespace {

using namespace velquor;
using velquor::testing::keys_of;

TEST(RuntimeCapabilities, DenyTheWebViewTheEngineAndPlacementFolders) {
    struct Case {
        std::string_view text;
        const char* identifier;
        const char* folder;
    } cases[] = {{config::kAiEngineCapability, "ai-engine", "$APPDATA/ai"},
                 {config::kPlacementOfflineCapability, "placement-offline", "$APPDATA/placement_offline"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        json::Value doc = json::parse(c.text);
        // Two-space indentation and a final line end, as the shell's files are written.
        EXPECT_EQ(json::write_pretty(doc) + "\n", c.text);
        EXPECT_EQ(keys_of(doc),
                  (std::vector<std::string>{"identifier", "description", "windows", "permissions", "platforms"}));
        EXPECT_EQ(doc.find("identifier")->as_string(), c.identifier);
        EXPECT_EQ(json::write(*doc.find("windows")), R"(["main"])");
        EXPECT_EQ(json::write(*doc.find("permissions")),
                  std::string(R"([{"identifier":"fs:scope","deny":[{"path":")") + c.folder +
                      R"("},{"path":")" + c.folder + R"(/**"}]}])");
        EXPECT_EQ(json::write(*doc.find("platforms")), R"(["macOS","windows","linux"])");
    }
}

TEST(SetupHook, AddsTheCapabilitiesInOrderAndInstallsTheLogFile) {
    velquor::testing::TestApp t;
    app::setup_app(t.app);
    EXPECT_EQ(t.app.capabilities(), (std::vector<std::string>{std::string(config::kAiEngineCapability),
                                                              std::string(config::kPlacementOfflineCapability)}));
    EXPECT_TRUE(std::filesystem::is_directory(t.app.folders().log_dir));
    log::uninstall();
}

// What the app keeps is its user's alone: folders 0700, files 0600, also
// where an earlier version made them open to others.
TEST(SetupHook, TheAppsOwnFoldersAndFilesAreClosedToOtherUsers) {
    velquor::testing::TestApp t;
    namespace fs = std::filesystem;
    const fs::path data = t.app.data_dir();
    fs::create_directories(t.app.folders().log_dir);
    // Opened to 0755 first, so the 0700 expected below can only come from set-up tightening
    // folders that already exist.
    for (const auto& dir : {data, t.app.folders().log_dir}) fs::permissions(dir, fs::perms(0755));
    velquor::testing::write_file(t.app.folders().log_dir / std::string(log::kAppLogFileName), "");
    fs::permissions(t.app.folders().log_dir / std::string(log::kAppLogFileName), fs::perms(0644));

    app::setup_app(t.app);
    const auto mode_of = [](const fs::path& p) {
        struct stat st {};
        // 01000 lies outside the 0777 mask, so a path that cannot be read never equals an expected
        // mode.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
    };
    for (const auto& dir : {data, t.app.folders().log_dir, data / "ai", data / "ai" / "models", data / "ai" / "runtime"})
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    EXPECT_EQ(mode_of(t.app.folders().log_dir / std::string(log::kAppLogFileName)), 0600u);
    log::uninstall();
}

TEST(SetupHook, AnUnresolvableDataFolderEndsSetUp) {
    runtime::Runtime rt;
    // The app holds a stored Error instead of its folders, and setup_app must let it out with the
    // text unchanged.
    shell::AppHandle app(shell::AppHandle::Parts{
        &rt, std::make_shared<velquor::testing::RecordingSink>(), nullptr,
        std::make_exception_ptr(Error("unknown path"))});
    try {
        app::setup_app(app);
        FAIL() << "set-up went on without a data folder";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "unknown path");
    }
    // The capability before the labs step was still added.
    EXPECT_EQ(app.capabilities().size(), 1u);
    // The runtime belongs to this test, which therefore ends it itself.
    rt.shutdown();
}

}  // namespace
