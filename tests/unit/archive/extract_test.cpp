// The entry policy of the archive layer, for each format, on real archives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <span>

#include "archive/entry_path.hpp"
#include "archive/extract.hpp"
#include "fixtures/archive_builder.hpp"
#include "fixtures/temp_dir.hpp"

namespace {

using namespace velquor;
using velquor::archive::ArchiveKind;
using velquor::testing::ArchiveFormat;
using velquor::testing::ArchiveItem;
namespace fs = std::filesystem;

// Whatever is neither Zip nor TarGz counts as TarXz, so a further format needs its own branch
// here.
ArchiveKind kind_of(ArchiveFormat f) {
    return f == ArchiveFormat::Zip ? ArchiveKind::Zip : f == ArchiveFormat::TarGz ? ArchiveKind::TarGz : ArchiveKind::TarXz;
}

// Lists what lies under root as relative paths marked by kind: "@" after a link, "/" after a
// folder, nothing after a file. The link check comes first because is_directory follows links, and
// a link to a folder would otherwise read "here/" instead of "here@". The iterator does not enter
// linked folders by default, so nothing is listed twice through a link.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        out.insert(it->path().lexically_relative(root).string() + (it->is_symlink() ? "@" : it->is_directory() ? "/" : ""));
    }
    return out;
}

TEST(EntryPath, Rules) {
    using velquor::archive::detail::entry_path;
    using velquor::archive::detail::NameRules;
    // Joins the parts with "|" to make the split visible, so "a\b.txt" reads "a|b.txt", and a
    // refused name reads "unsafe".
    const auto parts = [](std::string_view name, NameRules r) -> std::string {
        auto p = entry_path(name, r);
        if (!p) return "unsafe";
        std::string s;
        for (const auto& part : p->parts) s += (s.empty() ? "" : "|") + part;
        return s + (p->folder ? "/" : "");
    };
    // The two rule sets differ in two ways here. Zip resolves a ".." that stays inside, so
    // "a/../x.dll" becomes "x.dll", where tar refuses it. Tar drops a leading "/" or "C:\", where
    // zip refuses the name. Both refuse a NUL in the name and a name such as "./" that has no part
    // left.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        // name, zip, tar
        {"a/b.txt", "a|b.txt", "a|b.txt"},
        {"a\\b.txt", "a|b.txt", "a|b.txt"},
        {"../x.dll", "unsafe", "unsafe"},
        {"a/../../x.dll", "unsafe", "unsafe"},
        {"a/../x.dll", "x.dll", "unsafe"},
        {"/x.dll", "unsafe", "x.dll"},
        {"C:\\x.dll", "unsafe", "x.dll"},
        {"./a/./b", "a|b", "a|b"},
        {"bin/", "bin/", "bin/"},
        {std::string("a\0b", 3), "unsafe", "unsafe"},
        {"./", "unsafe", "unsafe"},
    };
    for (const auto& [name, zip, tar] : cases) {
        EXPECT_EQ(parts(name, NameRules::Zip), zip) << name;
        EXPECT_EQ(parts(name, NameRules::Tar), tar) << name;
    }
    using velquor::archive::detail::link_target_parts;
    // The first argument is the place of the link itself, and the target is followed from the
    // folder holding it. From bin/npm, "../lib/npm.js" leads to lib/npm.js and stays inside, while
    // ".." from a top-level link would already leave the root.
    EXPECT_TRUE(link_target_parts({"lib", "a.so"}, "a.so.1"));
    EXPECT_TRUE(link_target_parts({"bin", "npm"}, "../lib/npm.js"));
    EXPECT_FALSE(link_target_parts({"a"}, "/"));
    EXPECT_FALSE(link_target_parts({"a"}, ".."));
    EXPECT_FALSE(link_target_parts({"d", "a"}, "s/../x")) << "a .. after a name may climb from a link";
}

// Runs each of its tests once for every format. The stage sits one level below the temporary
// folder, so an entry that climbs one step out would land in dir, where a test can look for it.
class Extract : public ::testing::TestWithParam<ArchiveFormat> {
protected:
    velquor::testing::TempDir dir;
    // The member shares its name with the namespace. Both stay usable, because the lookup of a
    // name before "::" passes over variables.
    fs::path archive = dir / "a.bin";
    fs::path stage = dir / "stage";
    std::vector<std::string> skipped;

    // Packs the items into a real archive of the current format and extracts it into the stage,
    // collecting the names of refused entries in skipped. Existing files in the stage are left in
    // place beforehand, which lets a test prepare something to be replaced.
    archive::ExtractReport run(const std::vector<ArchiveItem>& items) {
        velquor::testing::write_test_archive(archive, GetParam(), items);
        fs::create_directories(stage);
        archive::ExtractOptions options;
        options.on_skipped = [this](std::string_view name) { skipped.emplace_back(name); };
        return archive::extract_archive(archive, kind_of(GetParam()), stage, options);
    }
};

TEST_P(Extract, NothingLeavesTheStagingFolder) {
    const bool zip = GetParam() == ArchiveFormat::Zip;
    const auto report = run({
        ArchiveItem::file("../x", "escape"),
        ArchiveItem::file("/etc/x", "rooted"),
        ArchiveItem::file("a/../../y", "escape"),
        ArchiveItem::symlink("root", "/"),
        ArchiveItem::symlink("up", "../.."),
        ArchiveItem::file("root/z", "through a refused link"),
        ArchiveItem::symlink("here", "sub"),
        ArchiveItem::folder("sub/"),
        ArchiveItem::file("here/inner", "through an inside link"),
        ArchiveItem::file("bin/tool", "#!/bin/sh\n", 04755),
        ArchiveItem::file("bin/data.txt", "d", 0600),
        ArchiveItem::folder("empty/"),
    });
    // Seen from dir/stage, "../x" would be dir/x and "a/../../y" would be dir/y.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "y"));
    // The content is compared too, since the machine may have an /etc/x of its own.
    EXPECT_FALSE(fs::exists("/etc/x") && velquor::testing::read_file("/etc/x") == "rooted");
    std::set<std::string> want;
    if (zip) {
        // Zip entries are folders and files only: a link entry is a file
        // holding its target, and nothing goes below a file. Absolute names are skipped.
        want = {"bin/", "bin/tool", "bin/data.txt", "empty/", "sub/", "root", "up", "here"};
        // symlink_status does not follow the link, so a real link would show here as a link and
        // not as its target.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stage / "root")));
    } else {
        // A leading root is dropped; refused links are not made, so root/z
        // lands in a plain folder; the link to sub is kept.
        want = {"bin/", "bin/tool", "bin/data.txt", "empty/", "sub/", "here@", "etc/", "etc/x", "root/", "root/z"};
        EXPECT_EQ(fs::read_symlink(stage / "here"), "sub");
    }
    EXPECT_EQ(tree(stage), want);
    EXPECT_FALSE(fs::exists(stage / "sub" / "inner")) << "never written through a link";
    // Both formats come to five by different entries. Zip skips ../x, /etc/x, a/../../y and the
    // two names below a file, root/z and here/inner. Tar skips ../x, a/../../y, the links root and
    // up, and here/inner, whose parent is a link.
    EXPECT_EQ(report.skipped, 5u);
    EXPECT_EQ(skipped.size(), 5u);

    struct stat st {};
    ASSERT_EQ(::stat((stage / "bin" / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "exec bits kept, setuid dropped";
    ASSERT_EQ(::stat((stage / "bin" / "data.txt").c_str(), &st), 0);
    // Packed as 0600 but written as 0644, so the mode in the archive is not simply copied.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    if (!zip) {
        EXPECT_EQ(st.st_mtime, 1600000000);
    }
}

TEST_P(Extract, ReplacesLinksAndExistingFiles) {
    fs::create_directories(stage);
    velquor::testing::write_file(dir / "outside.txt", "keep");
    // The link leads out of the stage. Writing through it would change outside.txt, so the link
    // itself has to give way to a new plain file.
    fs::create_symlink(dir / "outside.txt", stage / "f");
    velquor::testing::write_file(stage / "g", "old");
    run({ArchiveItem::file("f", "new"), ArchiveItem::file("g", "newer")});
    EXPECT_EQ(velquor::testing::read_file(dir / "outside.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(stage / "f"));
    EXPECT_EQ(velquor::testing::read_file(stage / "f"), "new");
    EXPECT_EQ(velquor::testing::read_file(stage / "g"), "newer");
}

TEST_P(Extract, AStopThatComesInsideALargeEntryEndsIt) {
    std::string big(8u << 20, '\0');
    std::uint32_t x = 12345;
    // The high byte of a wrapping 32-bit generator with a fixed start gives the same noisy bytes
    // on each run. Data that packs well could reach the extractor in far fewer reads.
    for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);  // little to compress
    velquor::testing::write_test_archive(archive, GetParam(), {ArchiveItem::file("big.bin", big)});
    fs::create_directories(stage);
    // Asked before the entry, then before each block: true from the second block on.
    int asked = 0;
    archive::ExtractOptions options;
    // The first question (before the entry) and the second (before the first block) answer false,
    // the third true. The exact count of 3 below also shows that nothing is asked again after the
    // stop.
    options.should_stop = [&] { return ++asked >= 3; };
    EXPECT_THROW(archive::extract_archive(archive, kind_of(GetParam()), stage, options), archive::Stopped);
    EXPECT_EQ(asked, 3);
    const fs::path written = stage / "big.bin";
    // Either outcome is accepted: the partial file is removed, or it stays but is shorter than the
    // 8 MiB entry.
    EXPECT_TRUE(!fs::exists(written) || fs::file_size(written) < big.size());
}

TEST_P(Extract, DamagedArchivesFail) {
    velquor::testing::write_file(archive, "this is not an archive");
    fs::create_directories(stage);
    EXPECT_THROW(archive::extract_archive(archive, kind_of(GetParam()), stage), Error);
    // A path that does not exist must raise the same error type as bad content, not pass for an
    // empty archive.
    EXPECT_THROW(archive::extract_archive(dir / "missing", kind_of(GetParam()), stage), Error);
}

// The bound stops writing where the files would pass it, whether the entry
// declares its size or the data runs past what came before.
TEST_P(Extract, WritingStopsAtTheBound) {
    // 64 KiB is 65536 bytes. In the last case the files have 32768 and 32769 bytes, so each fits
    // alone but together they are one byte over, which shows that the bound covers the sum.
    constexpr std::uint64_t kBound = 64u << 10;
    struct Case {
        const char* what;
        std::vector<ArchiveItem> items;
        bool fits;
    } cases[] = {
        {"one file at the bound", {ArchiveItem::file("a", std::string(kBound, 'a'))}, true},
        {"one file past it", {ArchiveItem::file("a", std::string(kBound + 1, 'a'))}, false},
        {"two files past it together",
         {ArchiveItem::file("a", std::string(kBound / 2, 'a')), ArchiveItem::file("b", std::string(kBound / 2 + 1, 'b'))},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files left by the case before would be counted in written below.
        fs::remove_all(stage);
        velquor::testing::write_test_archive(archive, GetParam(), c.items);
        fs::create_directories(stage);
        archive::ExtractOptions options;
        options.max_bytes = kBound;
        if (c.fits) {
            // A throw here would fail the test, so the fitting case needs no further check.
            archive::extract_archive(archive, kind_of(GetParam()), stage, options);
            continue;
        }
        EXPECT_THROW(archive::extract_archive(archive, kind_of(GetParam()), stage, options), archive::TooLarge);
        std::uint64_t written = 0;
        // The listing does not go into subfolders, which is enough because both entries lie at the
        // top of the stage.
        for (const auto& e : fs::directory_iterator(stage)) written += fs::file_size(e.path());
        EXPECT_LE(written, kBound);
    }
}

// The names are read as the archive gives them, and an archive of more
// entries than the bound is refused without reading past the first extra one.
TEST_P(Extract, EntryNamesAreReadUpToTheBound) {
    constexpr std::uint64_t kBound = 16;
    // Extraction would change both names, so reading them back unaltered shows that the entry
    // rules are not applied to the list. The loop then adds f2 to f15, which makes exactly 16
    // entries.
    std::vector<ArchiveItem> items{ArchiveItem::file("/etc/x", "x"), ArchiveItem::file("./a", "a")};
    while (items.size() < kBound) items.push_back(ArchiveItem::file("f" + std::to_string(items.size()), ""));
    velquor::testing::write_test_archive(archive, GetParam(), items);
    std::string bytes = velquor::testing::read_file(archive);
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::vector<std::string> names = archive::archive_entry_names(view, kind_of(GetParam()), kBound);
    ASSERT_EQ(names.size(), kBound);
    EXPECT_EQ(names[0], "/etc/x");
    EXPECT_EQ(names[1], "./a");

    items.push_back(ArchiveItem::file("one-more", ""));
    velquor::testing::write_test_archive(archive, GetParam(), items);
    bytes = velquor::testing::read_file(archive);
    // The assignment to bytes may have moved its buffer, so a new span is taken and view must not
    // be used from here on.
    const std::span<const std::uint8_t> more(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_THROW(archive::archive_entry_names(more, kind_of(GetParam()), kBound), archive::TooManyEntries);
}

// A format missing from this list is not covered by any of the parameterized tests above.
INSTANTIATE_TEST_SUITE_P(Formats, Extract,
                         ::testing::Values(ArchiveFormat::Zip, ArchiveFormat::TarGz, ArchiveFormat::TarXz),
                         velquor::testing::ArchiveFormatTestName{});

TEST(ExtractTar, HardLinksAndStop) {
    velquor::testing::TempDir dir;
    const fs::path archive = dir / "a.tgz", stage = dir / "stage";
    fs::create_directories(stage);
    // A hard link names its target from the root of the archive, not from its own folder: lib/a.so
    // gives lib/a.so.1 in full. The target of lib/b.so climbs out of the stage, so that link is
    // skipped and the rest is still extracted.
    velquor::testing::write_test_archive(archive, ArchiveFormat::TarGz,
                                         {ArchiveItem::file("lib/a.so.1", "elf"), ArchiveItem::hardlink("lib/a.so", "lib/a.so.1"),
                                          ArchiveItem::hardlink("lib/b.so", "../../etc/passwd")});
    std::vector<std::string> skipped;
    archive::ExtractOptions options;
    options.on_skipped = [&](std::string_view n) { skipped.emplace_back(n); };
    archive::extract_archive(archive, ArchiveKind::TarGz, stage, options);
    EXPECT_EQ(velquor::testing::read_file(stage / "lib" / "a.so"), "elf");
    EXPECT_FALSE(fs::exists(stage / "lib" / "b.so"));
    EXPECT_EQ(skipped, std::vector<std::string>{"lib/b.so"});

    // True from the first question on, so the run ends even for a small archive.
    options.should_stop = [] { return true; };
    EXPECT_THROW(archive::extract_archive(archive, ArchiveKind::TarGz, stage, options), archive::Stopped);
}

// Where links are not wanted, none is made: each is handed over by its name
// and target.
TEST(ExtractTar, LinksCanBeHandedOverInsteadOfMade) {
    velquor::testing::TempDir dir;
    const fs::path archive = dir / "a.tgz", stage = dir / "stage";
    fs::create_directories(stage);
    velquor::testing::write_test_archive(archive, ArchiveFormat::TarGz,
                                         {ArchiveItem::file("a", "elf"), ArchiveItem::hardlink("b", "a"),
                                          ArchiveItem::symlink("c", "a")});
    std::vector<std::string> links;
    archive::ExtractOptions options;
    // The hard flag tells the two link types apart, written here as "=>" for a hard link and "->"
    // for a symbolic one.
    options.on_link = [&](std::string_view name, std::string_view target, bool hard) {
        links.push_back(std::string(name) + (hard ? " => " : " -> ") + std::string(target));
    };
    archive::extract_archive(archive, ArchiveKind::TarGz, stage, options);
    EXPECT_EQ(links, (std::vector<std::string>{"b => a", "c -> a"}));
    EXPECT_EQ(tree(stage), std::set<std::string>{"a"});
    struct stat st {};
    ASSERT_EQ(::stat((stage / "a").c_str(), &st), 0);
    // A link count of one shows that the data of a has no second name, inside the stage or
    // elsewhere.
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST(ExtractZip, EntryCountAndProgress) {
    velquor::testing::TempDir dir;
    const fs::path archive = dir / "a.zip", stage = dir / "stage";
    fs::create_directories(stage);
    velquor::testing::write_test_archive(archive, ArchiveFormat::Zip,
                                         {ArchiveItem::file("a", "1"), ArchiveItem::file("b", "2"), ArchiveItem::file("c", "3")});
    EXPECT_EQ(archive::zip_entry_count(archive), 3u);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    archive::ExtractOptions options;
    // The first number counts from 1 and the second is the total, so the last call reports 3 of 3.
    options.on_entry = [&](std::uint64_t k, std::uint64_t n) { seen.emplace_back(k, n); };
    archive::extract_archive(archive, ArchiveKind::Zip, stage, options);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

}  // namespace
