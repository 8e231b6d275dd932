// Loading the window module: the usual place is beside the program, and a
// file that is not this build's module is refused with a status, not run.
#include <gtest/gtest.h>

#include <fstream>

#include "app/open_window.hpp"
#include "fixtures/temp_dir.hpp"
#include "shell/plugins/window_module_place.hpp"

namespace velquor::app {
namespace {

namespace fs = std::filesystem;

TEST(OpenWindow, ModuleIsLookedForBesideTheProgram) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(window_module_path(), self.parent_path() / "velquor-window.so");
}

TEST(OpenWindow, MissingOrForeignModulesEndWithStatusOne) {
    testing::TempDir dir;
    const fs::path not_elf = dir / "velquor-window.so";
    std::ofstream(not_elf) << "not a module";
    for (const fs::path& module : {dir / "absent.so", not_elf, fs::path("/lib/x86_64-linux-gnu/libm.so.6")}) {
        SCOPED_TRACE(module.string());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(open_window(WindowOptions{}, WindowStart{}, module), 1);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("velquor: cannot load the window: "),
                  std::string::npos);
    }
}

// The folders an update of program A to program B can leave (see the
// updater): each program runs a module of its own build, from the kept name
// first, and refuses the other build's.
TEST(OpenWindow, AProgramRunsTheModuleOfItsOwnBuildFromWhatAnUpdateLeft) {
    const fs::path a = VELQUOR_FAKE_WINDOW_MODULE_A;  // runs with status 41
    const fs::path b = VELQUOR_FAKE_WINDOW_MODULE_B;  // runs with status 42
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, fs::path>> files;
        std::string build;
        int status;
    } cases[] = {
        {"the pair before the update", {{"velquor-window.so", a}}, "A", 41},
        {"the new module in place, the old one kept", {{"velquor-window.so", b}, {"velquor-window.so.A", a}}, "A", 41},
        {"the new program beside the new module and the kept one", {{"velquor-window.so", b}, {"velquor-window.so.A", a}},
         "B", 42},
        {"the new pair", {{"velquor-window.so", b}}, "B", 42},
        {"another build's module only", {{"velquor-window.so", b}}, "A", 1},
        {"no module", {}, "A", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        for (const auto& [name, from] : c.files) fs::copy_file(from, dir / name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_window_module(shell::plugins::window_module_candidates(dir.path(), c.build), c.build,
                                    WindowOptions{}, WindowStart{}),
                  c.status);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.status == 1) {
            EXPECT_NE(said.find("velquor: cannot load the window: "), std::string::npos) << said;
            if (!c.files.empty()) {
                EXPECT_NE(said.find("built for B, this program is A"), std::string::npos) << said;
            }
        }
    }
}

}  // namespace
}  // namespace velquor::app
