// Whole-file reads into buffers of both kinds (heap below 1 MiB, a mapping
// above), and the folder removal that never follows links.
#include <gtest/gtest.h>

#include "modules/offline_labs/lab_folders.hpp"
#include "fixtures/temp_dir.hpp"

namespace velquor::offline_labs {
namespace {

namespace fs = std::filesystem;
using velquor::testing::TempDir;
using velquor::testing::write_file;

// The sizes lie on both sides of the 1 MiB switch between buffer kinds. The empty file must give
// an empty buffer and no error, and 3 MiB + 5 is not a whole number of pages, so a mapping has to
// report the file's length, not a rounded one.
TEST(LabFolders, ReadsWholeFilesOfEverySize) {
    TempDir dir;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, (std::size_t{1} << 20) - 1,
                          std::size_t{1} << 20, (std::size_t{3} << 20) + 5}) {
        std::string content(n, '\0');
        // i * 31 alone repeats every 256 bytes; i / 977 shifts the pattern, so misplaced blocks
        // show. Byte 256 is 0 like byte 0, but byte 1024 is 1.
        for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>(i * 31 + i / 977);
        write_file(dir / "f", content);
        folders::ReadResult r = folders::read_whole_file(dir / "f");
        ASSERT_EQ(r.error, 0);
        ASSERT_EQ(r.bytes.size(), n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()), content) << n;
    }
    EXPECT_EQ(folders::read_whole_file(dir / "missing").error, ENOENT);
    EXPECT_EQ(folders::read_whole_file(dir.path()).error, EISDIR);
}

TEST(LabFolders, RemovingAFolderNeverFollowsLinks) {
    TempDir dir;
    fs::create_directories(dir / "keep");
    write_file(dir / "keep" / "precious", "x");
    fs::create_directories(dir / "gone" / "deep");
    // One link lies inside the removed tree and the next is itself the path to remove; both lead
    // to "keep".
    fs::create_directory_symlink(dir / "keep", dir / "gone" / "link");
    fs::create_directory_symlink(dir / "keep", dir / "alias");
    write_file(dir / "plain-file", "y");

    folders::remove_folder_quietly(dir / "gone");
    folders::remove_folder_quietly(dir / "alias");
    folders::remove_folder_quietly(dir / "plain-file");
    folders::remove_folder_quietly(dir / "absent");
    EXPECT_FALSE(fs::exists(dir / "gone"));
    // is_symlink looks at the link itself; exists would follow it to "keep" and stay true.
    EXPECT_FALSE(fs::is_symlink(dir / "alias"));
    EXPECT_TRUE(fs::exists(dir / "keep" / "precious"));
    EXPECT_TRUE(fs::exists(dir / "plain-file")) << "a file is not a folder";
}

}  // namespace
}  // namespace velquor::offline_labs
