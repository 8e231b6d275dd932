// Zip archives (the Windows rows' kind) through the extraction step itself.
#include <gtest/gtest.h>

#include "install_support.hpp"

namespace {

using namespace velquor;
using bundled_compilers::ArchiveType;
using bundled_compilers::BundledCompilers;
using bundled_compilers::CompilerDownloadInfo;
using velquor::testing::ArchiveFormat;
using velquor::testing::ArchiveItem;
using velquor::testing::InstallRig;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// The archive must already be in its final state on disk, because the digest is taken from it
// here. Even a damaged file therefore matches its row, and a failure has to come from the zip
// handling, not from the checksum.
CompilerDownloadInfo zip_row(const fs::path& archive) {
    CompilerDownloadInfo row;
    row.name = "python";
    row.executable = "python.exe";
    row.archive_type = ArchiveType::Zip;
    row.sha256 = crypto::sha256_file_hex(archive);
    return row;
}

// Calls the extraction step directly, with no download before it. An Error becomes its text and
// success becomes "", so one string comparison covers both; other exception types pass through and
// fail the test.
std::string extract(InstallRig& rig, const fs::path& archive, const CompilerDownloadInfo& row) {
    BundledCompilers store(rig.t.app);
    try {
        rig.t.runtime.block_on(store.extract_archive(archive, row, "python", std::nullopt));
    } catch (const Error& e) {
        return e.context();
    }
    return "";
}

// Two of the three names point outside the target folder. They are skipped without failing the
// extraction, yet they still count towards the total and get their own progress records.
TEST(ZipExtraction, PerEntryEventsAndUnsafeNames) {
    InstallRig rig;
    const fs::path archive = rig.data() / "compiler-downloads" / "python.zip";
    fs::create_directories(archive.parent_path());
    vt::write_test_archive(archive, ArchiveFormat::Zip,
                           {ArchiveItem::file("python.exe", "#!/bin/sh\n", 0755), ArchiveItem::file("../x.exe", "no"),
                            ArchiveItem::file("C:\\y.exe", "no")});
    ASSERT_EQ(extract(rig, archive, zip_row(archive)), "");
    // Entries move the progress from 65 to 82, a span of 17, with fractions cut off: entry 1 of 3
    // gives 65 + 5 = 70, entry 2 gives 65 + 11 = 76 and entry 3 gives 82. The percentages are cut
    // too, so 2/3 reads 66%.
    EXPECT_EQ(rig.records(), (std::vector<std::string>{
                                 "extracting 60 Validating python archive...",
                                 "extracting 62 Opening python archive...",
                                 "extracting 65 Extracting 3 files from python...",
                                 "extracting 70 Extracting python: 33% (1/3)",
                                 "extracting 76 Extracting python: 66% (2/3)",
                                 "extracting 82 Extracting python: 100% (3/3)",
                                 "extracting 82 Finalizing python extraction...",
                                 "extracting 85 Extraction complete for python",
                                 "verifying 88 Verifying python binary...",
                                 "verifying 92 Finalizing python installation...",
                                 "verifying 95 Setting up python environment...",
                             }));
    EXPECT_TRUE(fs::exists(rig.data() / "bundled-compilers" / "python" / "python.exe"));
    // The two places "../x.exe" could reach: one level above the toolchain's folder, and the data
    // folder above that.
    EXPECT_FALSE(fs::exists(rig.data() / "bundled-compilers" / "x.exe"));
    EXPECT_FALSE(fs::exists(rig.data() / "x.exe"));
    EXPECT_TRUE(fs::exists(archive));
}

TEST(ZipExtraction, ManyEntriesAreThrottled) {
    InstallRig rig;
    const fs::path archive = rig.data() / "compiler-downloads" / "python.zip";
    fs::create_directories(archive.parent_path());
    std::vector<ArchiveItem> items;
    for (int i = 0; i < 249; ++i) items.push_back(ArchiveItem::file("f" + std::to_string(i), ""));
    // The 250th entry is the binary that the verification looks for. Placing it in "bin" also
    // shows that the search goes below the top folder.
    items.push_back(ArchiveItem::file("bin/python.exe", ""));
    vt::write_test_archive(archive, ArchiveFormat::Zip, items);
    ASSERT_EQ(extract(rig, archive, zip_row(archive)), "");
    // The colon in the search text keeps out the "Extracting 250 files from python..." line, which
    // is not a per-entry record.
    int per_entry = 0;
    for (const std::string& r : rig.records())
        if (r.find("Extracting python: ") != std::string::npos) ++per_entry;
    // With 250 entries each one adds 0.4%. Entries 1 and 2 are both 0%, so the second is silent;
    // entry 3 reaches 1%. The values 0 to 100 then appear once each, which makes 101.
    EXPECT_EQ(per_entry, 101);  // the first entry, then each new whole percent
}

// A well-formed zip with no entries is treated like a damaged one: same error text, same event,
// and the file is removed so that a retry can't pick it up again.
TEST(ZipExtraction, BadZipsAreDeleted) {
    for (const std::string kind : {"empty", "not a zip"}) {
        SCOPED_TRACE(kind);
        InstallRig rig;
        const fs::path archive = rig.data() / "compiler-downloads" / "python.zip";
        fs::create_directories(archive.parent_path());
    fs::create_directories(archive.parent_path());
        if (kind == "empty")
            vt::write_test_archive(archive, ArchiveFormat::Zip, {});
        else
            vt::write_file(archive, "PK but cut short");
        EXPECT_EQ(extract(rig, archive, zip_row(archive)),
                  "Invalid or corrupted ZIP archive for python. Archive deleted - please retry installation.");
        EXPECT_EQ(rig.records().back(), "error 60 \u2717 Corrupted archive detected for python. Please retry installation.");
        EXPECT_FALSE(fs::exists(archive));
    }
}

TEST(FindFileRecursive, ListingOrderIsByName) {
    vt::TempDir d;
    // Made in reverse order: the answer does not depend on it.
    for (const char* sub : {"z/bin", "a/b"}) {
        fs::create_directories(d / sub);
        vt::write_file(d / sub / "tool", "");
    }
    // Both folders hold a "tool" at the same depth, so the name order alone decides, and "a" sorts
    // before "z".
    EXPECT_EQ(bundled_compilers::find_file_recursive(d.path(), "tool", 10), d / "a" / "b" / "tool");
}

}  // namespace
