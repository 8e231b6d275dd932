// The staged installation against a loopback HTTPS origin serving fixture
// toolchain archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "install_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using bundled_compilers::BundledCompilers;
using code::Language;
using velquor::testing::ArchiveItem;
using velquor::testing::InstallRig;
using velquor::testing::Route;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// Looks at direct children only, which is where the staging folders such as "node.tmp" and
// "node.old" sit; a matching name deeper in a toolchain is not seen. The iterator throws if the
// folder doesn't exist.
bool has_leftovers(const fs::path& install_dir) {
    for (const auto& e : fs::directory_iterator(install_dir)) {
        const std::string n = e.path().filename().string();
        if (n.ends_with(".tmp") || n.ends_with(".old")) return true;
    }
    return false;
}

// Fixes the whole conversation of a first installation, then repeats it for the sister language to
// show that C and C++ share one toolchain, one marker and one download.
TEST(StagedInstall, TarXzToolchainWithTheFullEventSequence) {
    InstallRig rig;
    rig.serve(Language::C, InstallRig::toolchain_items("gcc", "clang+llvm-17.0.6"));
    ASSERT_EQ(rig.install(Language::C), "");

    // The order is exact, including the step back from 95 to a second 85 record before the marker
    // is made. Texts use the folder word "gcc", except the byte progress line, which uses the
    // row's name "clang".
    const std::vector<std::string> want = {
        "checking 1 Checking gcc compiler installation...",
        "initializing 5 \u2192 gcc compiler not found, starting download...",
        "downloading 10 Starting gcc download from official sources...",
        // the body is far smaller than the table's 180 MiB, so its length is the total
        "downloading 55 Downloading clang: 100% (0.0/0.0 MB)",
        "extracting 60 Extracting gcc archive...",
        "extracting 62 Extracting gcc (tar.xz)...",
        "extracting 70 Unpacking gcc archive...",
        "extracting 82 Finalizing gcc extraction...",
        "extracting 85 Extraction complete for gcc",
        "verifying 88 Verifying gcc binary...",
        "verifying 92 Finalizing gcc installation...",
        "verifying 95 Setting up gcc environment...",
        "extracting 85 Extraction complete for gcc",
        "finalizing 98 Creating gcc installation marker...",
        "verifying 99 Performing final verification for gcc...",
        "complete 100 \u2713 gcc installed and verified successfully!",
    };
    EXPECT_EQ(rig.records(), want);
    // Every record on both names, the underscore one first, the same object.
    const auto events = rig.events();
    // 16 records on two names make 32 events. The count also proves that a fresh download sends no
    // plain status line, which would shift the pairs below.
    ASSERT_EQ(events.size(), 2 * want.size());
    for (std::size_t i = 0; i < events.size(); i += 2) {
        EXPECT_EQ(events[i].name, "compiler_download_progress");
        EXPECT_EQ(events[i + 1].name, "compiler-download-progress");
        EXPECT_EQ(json::write(events[i].payload), json::write(events[i + 1].payload));
    }
    // Comparing the written text, not the parsed object, fixes the order of the keys as well as
    // their values.
    EXPECT_EQ(json::write(events[0].payload),
              R"({"stage":"checking","message":"Checking gcc compiler installation...","progress":1,"currentCompiler":"gcc"})");
    // Event 6 is the first of the fourth pair, the "downloading 55" record.
    EXPECT_EQ(events[6].payload.as_object().find("currentCompiler")->as_string(), "clang");

    const fs::path store = rig.data() / "bundled-compilers";
    const std::string marker = vt::read_file(store / ".gcc-ready");
    const json::Value m = json::parse(marker);
    // The time can't be known in advance, so it is read out of the marker and put back into the
    // expected text; everything around it must match byte for byte.
    EXPECT_EQ(marker, R"({"timestamp":)" + std::to_string(m.as_object().find("timestamp")->as_u64()) +
                          R"(,"compiler":"gcc","version":"1.0.0"})");
    EXPECT_TRUE(fs::exists(rig.data() / "compiler-downloads" / "gcc.tar.xz"));  // kept
    EXPECT_FALSE(has_leftovers(store));
    // A new store object, not the one that installed, has to find the toolchain ready.
    BundledCompilers check(rig.t.app);
    EXPECT_TRUE(check.is_compiler_ready(Language::C));
    EXPECT_TRUE(check.is_compiler_ready(Language::Cpp));
    // Modes are kept: the wrapper runs.
    EXPECT_EQ(fs::status(*check.find_compiler_binary(Language::C)).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    // Installed: two records and no request.
    const std::size_t requests = rig.origin.request_count();
    // Without this the records of the first installation would be part of the comparison below.
    rig.mark();
    ASSERT_EQ(rig.install(Language::Cpp), "");
    EXPECT_EQ(rig.records(),
              (std::vector<std::string>{"checking 1 Checking gcc compiler installation...",
                                        "complete 100 \u2713 gcc already installed"}));
    EXPECT_EQ(rig.origin.request_count(), requests);
}

TEST(StagedInstall, DamagedArchivesAreDeletedWithTheirText) {
    // One failing installation. The setup runs on a new rig before the install, and an empty
    // error_event means that no record of the "error" stage may be sent.
    struct Case {
        std::string name;
        Language language;
        std::function<void(InstallRig&)> setup;
        std::string error;
        std::string error_event;
        bool archive_left;
    };
    // The setups below hold this by reference, so it has to be declared before the cases and
    // outlive them.
    const auto items = [](const std::string& word, const std::string& top) { return InstallRig::toolchain_items(word, top); };
    const std::vector<Case> cases = {
        {"digest mismatch", Language::JavaScript,
         [&](InstallRig& r) {
             r.serve(Language::JavaScript, items("node", "node-v20"));
             // Must come after serve(), which stores the archive's real digest under the same key
             // and would overwrite this one.
             r.sources->sha256["linux-x64-node"] = std::string(64, '0');
         },
         "The node download did not match its checksum. Archive deleted - please retry installation.",
         "error 60 \u2717 The node download did not match its checksum. Archive deleted - please retry.", false},
        {"not an archive", Language::PHP,
         [&](InstallRig& r) {
             // The digest is made to fit the junk, so the checksum passes and the unpacking is
             // what fails.
             const std::string junk = "this is not a tar.gz";
             r.origin.route(r.path_of(r.row(Language::PHP)), Route::ok(junk));
             r.sources->sha256["linux-x64-php"] = crypto::sha256_hex(junk);
         },
         "Extraction failed for php. Archive deleted - please retry installation.",
         "error 60 \u2717 Extraction failed for php. Archive deleted - please retry.", false},
        {"no executable", Language::Java,
         [&](InstallRig& r) { r.serve(Language::Java, {ArchiveItem::file("jdk/bin/javac", "x", 0755)}); },
         "Binary java not found after extraction for java", "error 88 \u2717 Binary java not found after extraction for java",
         false},
        {"no digest configured", Language::Java,
         [&](InstallRig& r) {
             // The archive is served and could be fetched; clearing the digests afterwards leaves
             // the missing checksum as the one reason to refuse.
             r.serve(Language::Java, items("java", "jdk"));
             r.sources->sha256.clear();
         },
         "No SHA-256 checksum is configured for the java toolchain of linux-x64; it cannot be installed safely", "", false},
        {"PHP has no fixed checksum", Language::PHP,
         [&](InstallRig& r) {
             r.serve(Language::PHP, items("php", "bin-php"));
             r.sources->sha256.clear();
         },
         "PHP can't be installed safely on this computer: its download has no fixed checksum", "", false},
        {"404", Language::JavaScript,
         [&](InstallRig& r) { r.sources->sha256["linux-x64-node"] = std::string(64, 'a'); },
         "Download failed with status: 404 Not Found", "", false},
    };
    // The 404 case sets a digest although nothing is served: without one the installation would be
    // refused before any request, and the status would not be reached.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRig rig;
        c.setup(rig);
        EXPECT_EQ(rig.install(c.language), c.error);
        const auto records = rig.records();
        if (!c.error_event.empty()) {
            EXPECT_NE(std::find(records.begin(), records.end(), c.error_event), records.end()) << records.back();
        } else {
            // Refusals before the download and a failed request are reported through the returned
            // error alone.
            EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](auto& r) { return r.starts_with("error"); }));
        }
        // Files in the store are named by the folder word, not by the row's name; for C these
        // differ ("gcc" and "clang").
        const std::string word(code::folder_word(c.language));
        const auto row = rig.row(c.language);
        EXPECT_EQ(fs::exists(rig.data() / "compiler-downloads" / (word + "." + std::string(archive_extension(row.archive_type)))),
                  c.archive_left);
        // A marker left by a failed installation would make the next call answer "already
        // installed".
        EXPECT_FALSE(fs::exists(rig.data() / "bundled-compilers" / ("." + word + "-ready")));
        EXPECT_FALSE(has_leftovers(rig.data() / "bundled-compilers"));
        // The case names double as keys here: after a rename this check would be skipped silently.
        // No request at all shows that the digest is looked for before the download starts.
        if (c.name == "no digest configured" || c.name == "PHP has no fixed checksum") {
            EXPECT_EQ(rig.origin.request_count(), 0u);
        }
    }
}

// The steps share one rig and build on each other's files. Where the previous step succeeded, the
// ready marker is removed first, as the next call would otherwise stop at "already installed" and
// not touch the archive.
TEST(StagedInstall, ResumesRestartsAndChecksTheRange) {
    InstallRig rig;
    const std::string bytes = rig.serve(Language::JavaScript, InstallRig::toolchain_items("node", "node-v20"));
    const fs::path archive = rig.data() / "compiler-downloads" / "node.tar.xz";
    fs::create_directories(archive.parent_path());

    // A partial file is continued with a Range request.
    vt::write_file(archive, bytes.substr(0, bytes.size() / 2));
    ASSERT_EQ(rig.install(Language::JavaScript), "");
    ASSERT_EQ(rig.origin.request_count(), 1u);
    // The offset is the length of the part on disk: for an archive of 1001 bytes, 500 are kept and
    // the request says "bytes=500-".
    EXPECT_EQ(rig.origin.requests()[0].header("Range"), "bytes=" + std::to_string(bytes.size() / 2) + "-");
    EXPECT_EQ(rig.origin.requests()[0].header("User-Agent"), "MivoSchool-Compiler-Downloader/1.0");
    // Half of the real archive is present, yet the line says 0%. That fits a share of the table's
    // 25 MiB, of which 1% is 262,144 bytes, far more than this fixture.
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"Resuming from 0%"});
    EXPECT_EQ(vt::read_file(archive), bytes);

    // A server that ignores the Range: the body is written from the start.
    fs::remove(rig.data() / "bundled-compilers" / ".node-ready");
    vt::write_file(archive, bytes.substr(0, 100));
    // This route has no ranges, so the answer is the whole body. Appending it to the part would
    // give a file 100 bytes too long, which the comparison below would catch.
    rig.origin.route(rig.path_of(rig.row(Language::JavaScript)), Route::ok(bytes));
    ASSERT_EQ(rig.install(Language::JavaScript), "");
    EXPECT_EQ(vt::read_file(archive), bytes);

    // A 206 for other bytes: the part is deleted, nothing is appended.
    fs::remove(rig.data() / "bundled-compilers" / ".node-ready");
    vt::write_file(archive, bytes.substr(0, 100));
    // The part on disk ends at byte 100, but the answer claims to start at byte 0. The installer
    // has to compare the range it was given with the one it asked for.
    rig.origin.route(rig.path_of(rig.row(Language::JavaScript)),
                     std::move(Route::ok(bytes).content_range("bytes 0-" + std::to_string(bytes.size() - 1) + "/" +
                                                              std::to_string(bytes.size()))));
    EXPECT_EQ(rig.install(Language::JavaScript), "the server sent the wrong part");
    // With the part gone, a later attempt starts from the beginning instead of resuming from it.
    EXPECT_FALSE(fs::exists(archive));

    // A finished archive smaller than the table's size is asked for past its
    // end: 416 deletes it and the same call fetches it again.
    rig.serve(Language::JavaScript, InstallRig::toolchain_items("node", "node-v20"));
    // No marker needs removing this time, because the failed installation above left none. Calling
    // serve() again brought back a route that honours ranges.
    vt::write_file(archive, bytes);
    ASSERT_EQ(rig.install(Language::JavaScript), "");
    EXPECT_EQ(vt::read_file(archive), bytes);

    // A file at least as large as the table's size is not fetched; its digest
    // then decides.
    fs::remove(rig.data() / "bundled-compilers" / ".node-ready");
    const std::size_t requests = rig.origin.request_count();
    {
        // 25 MiB of filler, exactly the table's size, which is the smallest file that counts as
        // finished. The block frees the string before the installation runs.
        std::string big(rig.row(Language::JavaScript).size_bytes, 'x');
        vt::write_file(archive, big);
    }
    // Earlier steps sent "Resuming" lines, which would otherwise be part of the messages compared
    // below.
    rig.mark();
    EXPECT_EQ(rig.install(Language::JavaScript),
              "The node download did not match its checksum. Archive deleted - please retry installation.");
    EXPECT_EQ(rig.origin.request_count(), requests);
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"\u2713 File already downloaded"});
    EXPECT_FALSE(fs::exists(archive));
}

// The restart after a 416 happens once. A server that answers 416 to everything must end in an
// error, not in an endless loop of requests.
TEST(StagedInstall, RangeRefusedTwiceFails) {
    InstallRig rig;
    // Any well-formed digest will do, since no archive arrives to be compared with it; without one
    // the installation would stop before its first request.
    rig.sources->sha256["linux-x64-node"] = std::string(64, 'a');
    rig.origin.route(rig.path_of(rig.row(Language::JavaScript)), Route::status(416));
    const fs::path archive = rig.data() / "compiler-downloads" / "node.tar.xz";
    fs::create_directories(archive.parent_path());
    vt::write_file(archive, "partial");
    EXPECT_EQ(rig.install(Language::JavaScript), "Download failed with status: 416 Range Not Satisfiable");
    EXPECT_EQ(rig.origin.request_count(), 2u);
    // The first 416 deleted the seven bytes on disk, so the second request has nothing to resume
    // and asks for the whole file.
    EXPECT_FALSE(rig.origin.requests()[1].header("Range"));
}

// The callers each use a store object of their own, so the waiting has to work across stores of
// the same app and not just inside one.
TEST(StagedInstall, ConcurrentInstallsMakeOneDownload) {
    InstallRig rig;
    const auto r = rig.row(Language::Java);
    // Called for the digest it sets. The route it adds is replaced below by a slower one with the
    // same bytes, so the digest still holds.
    const std::string bytes = rig.serve(Language::Java, InstallRig::toolchain_items("java", "zulu17"));
    // Slow enough that the second caller arrives while the first downloads.
    rig.origin.route(rig.path_of(r), std::move(Route::ok(bytes).trickle(bytes.size() / 4 + 1, 50ms)));
    std::vector<std::future<std::string>> calls;
    // The async policy forces real threads; with the default policy the calls could be put off
    // until get() and run one after another, which would prove nothing.
    for (int i = 0; i < 3; ++i) calls.push_back(std::async(std::launch::async, [&] { return rig.install(Language::Java); }));
    for (auto& c : calls) EXPECT_EQ(c.get(), "");
    EXPECT_EQ(rig.origin.request_count(), 1u);
    const auto records = rig.records();
    // One caller downloads, and the two that waited find the marker when their turn comes: three
    // calls, one request, two of these records.
    EXPECT_EQ(std::count(records.begin(), records.end(), "complete 100 \u2713 java already installed"), 2);
}

// A "node" folder without a ready marker doesn't count as installed, so the installation runs and
// has to deal with that folder as well as the two staging folders of an interrupted run.
TEST(StagedInstall, ReplacesAnOldTreeWholeAndClearsLeftovers) {
    InstallRig rig;
    const fs::path store = rig.data() / "bundled-compilers";
    fs::create_directories(store / "node" / "old-only");
    vt::write_file(store / "node" / "old-only" / "file", "old");
    fs::create_directories(store / "node.tmp" / "x");
    fs::create_directories(store / "node.old" / "y");
    rig.serve(Language::JavaScript, InstallRig::toolchain_items("node", "node-v20"));
    ASSERT_EQ(rig.install(Language::JavaScript), "");
    // A merge would have kept this folder; its absence shows that the new tree took the place of
    // the old one.
    EXPECT_FALSE(fs::exists(store / "node" / "old-only"));
    // The archive's own top folder is kept inside "node", not stripped.
    EXPECT_TRUE(fs::exists(store / "node" / "node-v20" / "bin" / "node"));
    EXPECT_FALSE(has_leftovers(store));
}

TEST(StagedInstall, PhpGetsItsIni) {
    InstallRig rig;
    rig.serve(Language::PHP, InstallRig::toolchain_items("php", "bin-php"));
    // The archive's tree lands in "php" as it is: php.ini goes into its top.
    ASSERT_EQ(rig.install(Language::PHP), "");
    // The archive's items all sit under "bin-php/", so a php.ini at the top of "php" can only have
    // been written by the installation.
    const std::string ini = vt::read_file(rig.data() / "bundled-compilers" / "php" / "php.ini");
    // The length stands in for the full text: adding or removing a character in the ini changes
    // this number.
    EXPECT_EQ(ini.size(), 356u);
    EXPECT_TRUE(ini.starts_with("; Minimal PHP configuration\n"));
    EXPECT_FALSE(fs::exists(rig.data() / "bundled-compilers" / "php" / "etc"));
    const auto records = rig.records();
    EXPECT_NE(std::find(records.begin(), records.end(), "configuring 95 Configuring PHP environment..."), records.end());
}

}  // namespace

namespace {

// The "downloading" records of an installation, in order.
std::vector<std::string> download_records(const InstallRig& rig) {
    // The second test is case-sensitive and drops the opening line "downloading 10 Starting node
    // download from official sources...", which carries no percentage.
    std::vector<std::string> out;
    for (const std::string& r : rig.records())
        if (r.starts_with("downloading ") && r.find("Downloading ") != std::string::npos) out.push_back(r);
    return out;
}

TEST(ArchiveDownloadProgress, OnePerWholePercentAgainstTheRightTotal) {
    // A body of 3 MiB (the archive plus padding the digest covers).
    InstallRig rig;
    const auto row = rig.row(Language::JavaScript);
    rig.serve(Language::JavaScript, InstallRig::toolchain_items("node", "node-v20"));
    std::string bytes = vt::read_file(rig.work() / "node.tar.xz");
    // 3u << 20 is 3,145,728 bytes, large enough to show as 3.0 MB in the progress text.
    bytes.resize(3u << 20, '\0');  // what is unpacked does not matter here
    // The digest set by serve() covers the archive without its padding, so it has to be replaced.
    rig.sources->sha256[row.row_key] = crypto::sha256_hex(bytes);

    // With a length: that is the total, percentages rise one at a time.
    rig.origin.route(rig.path_of(row), std::move(Route::ok(bytes).trickle(64 * 1024, 1ms)));
    (void)rig.install(Language::JavaScript);
    auto records = download_records(rig);
    ASSERT_FALSE(records.empty());
    // Whole percentages run from 0 to 100, so one record for each gives 101 at most, however many
    // pieces arrive.
    EXPECT_LE(records.size(), 101u);
    EXPECT_EQ(records.back(), "downloading 55 Downloading node: 100% (3.0/3.0 MB)");
    // Cuts out the digits between "node: " (six characters) and the percent sign: "Downloading
    // node: 12% (3.0/25.0 MB)" gives 12.
    const auto percent = [](const std::string& r) {
        const std::size_t at = r.find("node: ") + 6;
        return std::stoi(r.substr(at, r.find('%', at) - at));
    };
    // Strictly rising, so a percentage that is sent twice fails the test as well as one that
    // falls.
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_LT(percent(records[i - 1]), percent(records[i]));

    // Without one: the table's 25 MiB is the total. (The archive kept from
    // the first install would be reused without a request.)
    fs::remove(rig.data() / "bundled-compilers" / ".node-ready");
    fs::remove_all(rig.data() / "compiler-downloads");
    // Drops the records of the first download, whose percentages ran up to 100.
    rig.mark();
    rig.origin.route(rig.path_of(row), std::move(Route::ok(bytes).without_length()));
    (void)rig.install(Language::JavaScript);
    records = download_records(rig);
    ASSERT_FALSE(records.empty());
    // 3 of 25 MiB is 12%. The download stage covers 10 to 55, so the progress is 10 + 45 * 0.12 =
    // 15.4, cut to 15. The last record stays at that value because the table's total is larger
    // than the body.
    EXPECT_EQ(records.back(), "downloading 15 Downloading node: 12% (3.0/25.0 MB)");
}

}  // namespace
