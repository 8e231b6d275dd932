/*
 * Checks how a toolchain executable is found on disk and when a toolchain counts as ready. The
 * recursive search is tried alone on temporary trees, then through the store, which combines it
 * with a marker file. The store's constructor creates its two folders under the app's data folder,
 * so it fails when that folder is unknown.
 */
#include "modules/bundled_compilers/bundled_compilers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/test_app.hpp"
#include "fixtures/toolchains.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;
using bundled_compilers::BundledCompilers;
using bundled_compilers::find_file_recursive;
using code::Language;
namespace fs = std::filesystem;

// Creates the parents first, so a test can name a deep path in one call.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    vt::write_file(p, "");
}

TEST(FindFileRecursive, OrderAndDepth) {
    vt::TempDir d;
    // Own entries before sub-folders; a folder of the right name is passed over.
    fs::create_directories(d / "gcc.exe" / "inner");
    touch(d / "gcc.exe" / "inner" / "gcc.exe");
    EXPECT_EQ(find_file_recursive(d.path(), "gcc.exe", 10), d / "gcc.exe" / "inner" / "gcc.exe");
    touch(d / "top" / "GCC.EXE");
    EXPECT_EQ(find_file_recursive(d / "top", "gcc.exe", 10), std::nullopt);  // case counts
    EXPECT_EQ(find_file_recursive(d.path(), "x", 0), std::nullopt);
    EXPECT_EQ(find_file_recursive(d / "missing", "x", 10), std::nullopt);

    // Nine folders between is found, ten is not.
    fs::path deep = d / "deep";
    // With a limit of 10, the start folder and f0 to f8 make ten folders to read, and the tool
    // lies in the tenth. One more level would put it in an eleventh, out of reach.
    for (int i = 0; i < 9; ++i) deep /= "f" + std::to_string(i);
    touch(deep / "tool");
    EXPECT_TRUE(find_file_recursive(d / "deep", "tool", 10));
    fs::path deeper = d / "deeper";
    for (int i = 0; i < 10; ++i) deeper /= "f" + std::to_string(i);
    touch(deeper / "tool");
    EXPECT_FALSE(find_file_recursive(d / "deeper", "tool", 10));

    // A link counts, even a dangling one.
    fs::create_directories(d / "links");
    // The target is never created, so a search that followed the link to test for a file would
    // miss it.
    fs::create_symlink(d / "nowhere", d / "links" / "node");
    EXPECT_EQ(find_file_recursive(d / "links", "node", 10), d / "links" / "node");
}

TEST(BundledCompilers, ReadinessNeedsMarkerAndExecutable) {
    vt::TestApp t;
    BundledCompilers store(t.app);
    EXPECT_TRUE(fs::is_directory(t.app.data_dir() / "compiler-downloads"));
    EXPECT_TRUE(fs::is_directory(t.app.data_dir() / "bundled-compilers"));
    EXPECT_EQ(store.marker_path("gcc"), t.app.data_dir() / "bundled-compilers" / ".gcc-ready");
    for (Language l : code::kAllLanguages) EXPECT_FALSE(store.is_compiler_ready(l));

    // The executable is in place but the marker is withheld, which separates being found from
    // being ready.
    vt::install_fixture_toolchain(t.app.data_dir(), "python", /*marker=*/false);
    EXPECT_TRUE(store.find_compiler_binary(Language::Python));
    EXPECT_EQ(store.find_compiler_binary(Language::Python), store.find_compiler_binary(Language::PythonML));
    EXPECT_FALSE(store.is_compiler_ready(Language::Python));  // no marker
    // An empty file is enough, and the one "python" marker answers for PythonML as well.
    vt::write_file(store.marker_path("python"), "");
    EXPECT_TRUE(store.is_compiler_ready(Language::PythonML));

    vt::install_fixture_toolchain(t.app.data_dir(), "java");
    EXPECT_TRUE(store.is_compiler_ready(Language::Java));
    EXPECT_EQ(store.find_javac()->filename(), "javac");
    fs::remove_all(t.app.data_dir() / "bundled-compilers" / "java");
    EXPECT_FALSE(store.is_compiler_ready(Language::Java));  // marker left, folder gone
    EXPECT_FALSE(store.find_javac());
}

TEST(BundledCompilers, DataFolderUnknown) {
    runtime::Runtime rt;
    // The last part holds an exception in place of a data folder; the constructor must surface it
    // under its own context message.
    shell::AppHandle app{shell::AppHandle::Parts{
        &rt, std::make_shared<vt::RecordingSink>(), nullptr,
        std::make_exception_ptr(Error("no home folder"))}};
    try {
        BundledCompilers store(app);
        FAIL() << "built without a data folder";
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "Failed to get app data directory");
    }
}

}  // namespace
