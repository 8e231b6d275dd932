/*
 * Exercises the scratch folder for code runs on the real file system: creation with owner-only
 * rights, then writes, deletes and a cleanup by base name. The steps of the first test share one
 * folder and build on each other, so empty.py, link.c and dir.c, made along the way, turn up again
 * in the final listing. The second test puts a link where the folder belongs and expects creation
 * to throw.
 */
#include "modules/code_run/temp_file_system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures/test_app.hpp"
#include "util/error.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;
using code_run::TempFileSystem;
namespace fs = std::filesystem;

TEST(TempFileSystem, PrivateFolderWriteDeleteCleanup) {
    vt::TestApp t;
    const TempFileSystem scratch = TempFileSystem::create(t.app);
    EXPECT_EQ(scratch.path().filename(), "lumetra-compiler");
    struct stat st {};
    // lstat does not follow a link, so the mode checked is that of the entry itself.
    ASSERT_EQ(::lstat(scratch.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    (void)TempFileSystem::create(t.app);  // again: already there

    runtime::Runtime& rt = t.runtime;
    auto path = rt.block_on([&]() { return scratch.write_file(rt, "run1.c", "a long first text"); });
    EXPECT_EQ(path, scratch.path() / "run1.c");
    // Shorter than the first text, so a write that did not truncate would leave the old tail
    // behind "short".
    rt.block_on([&]() -> runtime::Task<> { (void)co_await scratch.write_file(rt, "run1.c", "short"); });
    EXPECT_EQ(vt::read_file(path), "short");
    rt.block_on([&]() -> runtime::Task<> { (void)co_await scratch.write_file(rt, "empty.py", ""); });
    EXPECT_TRUE(fs::exists(scratch.path() / "empty.py"));

    // Never written through a link.
    vt::write_file(t.dir / "outside", "keep");
    fs::create_symlink(t.dir / "outside", scratch.path() / "link.c");
    EXPECT_THROW(rt.block_on([&]() { return scratch.write_file(rt, "link.c", "x"); }), Error);
    EXPECT_EQ(vt::read_file(t.dir / "outside"), "keep");

    // Deleting a name that is not there is no error; a throw here would end the test.
    rt.block_on([&]() { return scratch.delete_file(rt, "nothing-here"); });
    fs::create_directory(scratch.path() / "dir.c");
    try {
        rt.block_on([&]() { return scratch.delete_file(rt, "dir.c"); });
        FAIL() << "a folder was deleted as a file";
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "Is a directory (os error 21)");
    }

    for (const char* name : {"run1.cpp", "run1.py", "run1.js", "run1.java", "run1.php", "run1.class", "run1.exe",
                             "run1.o", "run1.out", "run1", "run1.txt"})
        vt::write_file(scratch.path() / name, "x");
    // The bare "run1" goes along with its sources and build products, while run1.txt shares the
    // stem but stays.
    rt.block_on([&]() { return scratch.cleanup(rt, "run1"); });
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(scratch.path())) left.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dir.c", "empty.py", "link.c", "run1.txt"}));
}

TEST(TempFileSystem, RefusesAForeignOrLinkedFolder) {
    vt::TestApp t;
    const fs::path temp = t.app.folders().temp_dir;
    fs::create_directories(temp);
    fs::create_directories(t.dir / "elsewhere");
    fs::create_directory_symlink(t.dir / "elsewhere", temp / "lumetra-compiler");
    EXPECT_THROW(TempFileSystem::create(t.app), Error);
}

}  // namespace
