#include "platform/keeper/keeper_program.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/temp_dir.hpp"
#include "platform/keeper/keeper_name.hpp"
#include "util/error.hpp"

namespace {

namespace fs = std::filesystem;
using velquor::testing::TempDir;
using velquor::testing::write_file;
using namespace velquor::platform;

// A program takes the keeper of its own build from its folder, and nothing
// else found there: another build's keeper speaks another command line.
TEST(KeeperProgram, IsTheKeeperOfItsOwnBuildBesideTheProgram) {
    enum class Kind { Program, File, Folder };
    struct Case {
        const char* what;
        const char* name;  // what is beside the program, if anything
        Kind kind;
        bool beside;
    } cases[] = {
        {"its own build's keeper", "velquor-keeper-2.0", Kind::Program, true},
        {"only another build's keeper", "velquor-keeper-1.0", Kind::Program, false},
        {"a keeper of no build", "velquor-keeper", Kind::Program, false},
        {"its build's name, not executable", "velquor-keeper-2.0", Kind::File, false},
        {"its build's name on a folder", "velquor-keeper-2.0", Kind::Folder, false},
        {"nothing", nullptr, Kind::File, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.name && c.kind == Kind::Folder) fs::create_directory(dir / c.name);
        if (c.name && c.kind != Kind::Folder) write_file(dir / c.name, "k");
        if (c.name && c.kind == Kind::Program) fs::permissions(dir / c.name, fs::perms::owner_all);
        const std::string found = keeper_in(dir.path(), "2.0", "/elsewhere/velquor-keeper-2.0");
        EXPECT_EQ(found, c.beside ? (dir / "velquor-keeper-2.0").string() : "/elsewhere/velquor-keeper-2.0");
    }
}

// Only a test build has the build machine's keeper to fall back on; a
// program without either says which keeper is missing where.
TEST(KeeperProgram, WithoutOneBesideTheProgramOnlyATestBuildStartsTheBuildsOwn) {
    TempDir dir;
    EXPECT_EQ(keeper_to_start(dir.path(), "2.0", "/build/velquor-keeper-2.0"), "/build/velquor-keeper-2.0");
    try {
        (void)keeper_to_start(dir.path(), "2.0", "");
        ADD_FAILURE() << "a keeper was found where there is none";
    } catch (const velquor::Error& e) {
        EXPECT_EQ(e.full_text(), "the keeper velquor-keeper-2.0 is not beside the program in " + dir.path().string());
    }
    write_file(dir / "velquor-keeper-2.0", "k");
    fs::permissions(dir / "velquor-keeper-2.0", fs::perms::owner_all);
    EXPECT_EQ(keeper_to_start(dir.path(), "2.0", ""), (dir / "velquor-keeper-2.0").string());
}

// The build puts its keeper under the name of its build, which is how an
// installed program finds it beside itself.
TEST(KeeperProgram, TheBuildsKeeperCarriesItsBuildInItsName) {
    const fs::path keeper = keeper_program();
    EXPECT_FALSE(keeper_build_of(keeper.filename().string()).empty()) << keeper;
    EXPECT_EQ(::access(keeper.c_str(), X_OK), 0) << keeper;
}

}  // namespace
