// Loading the window module: the usual place is beside the program, and a
// file that is not this build's module is refused with a status, not run.
#include <gtest/gtest.h>

#include <fstream>

#include "app/open_window.hpp"
#include "fixtures/temp_dir.hpp"

namespace velquor::app {
namespace {

TEST(OpenWindow, ModuleIsLookedForBesideTheProgram) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(window_module_path(), self.parent_path() / "velquor-window.so");
}

TEST(OpenWindow, MissingOrForeignModulesEndWithStatusOne) {
    testing::TempDir dir;
    const std::filesystem::path not_elf = dir / "velquor-window.so";
    std::ofstream(not_elf) << "not a module";
    for (const std::filesystem::path& module :
         {dir / "absent.so", not_elf, std::filesystem::path("/lib/x86_64-linux-gnu/libm.so.6")}) {
        SCOPED_TRACE(module.string());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(open_window(WindowOptions{}, WindowStart{}, module), 1);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("velquor: cannot load the window: "),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace velquor::app
