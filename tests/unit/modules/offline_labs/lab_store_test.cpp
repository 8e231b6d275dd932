// The lab store: start-up clean-up, listing, removal and installing.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/private_keyring.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "unit/modules/offline_labs/lab_test_support.hpp"
#include "util/json/reader.hpp"
#include "util/log/capture.hpp"
#include "util/writer_lock.hpp"

namespace velquor::offline_labs {
namespace {

using namespace lab_test;
using velquor::testing::read_file;
using velquor::testing::write_file;

// Keeps the order of the listing, so comparing the result also checks that labs come sorted by id.
std::vector<std::int64_t> ids_of(const std::vector<LabSummary>& labs) {
    std::vector<std::int64_t> ids;
    for (const auto& s : labs) ids.push_back(s.lab_id);
    return ids;
}

// The contents are 11 and 6 bytes long, which gives the total_size of 17 and file_count of 2
// expected below.
const std::map<std::string, PlainFile> kTwoFiles{{"index.html", {"<h1>hi</h1>"}}, {"js/app.js", {"run();"}}};

// The order of the members matters: labs and root are initialised from machine, so it must be
// declared first, and it is also destroyed last. labs is the first run; a test calls
// machine.start() again to get a later run over the same folder and credential store.
class LabStore : public ::testing::Test {
protected:
    LabMachine machine;
    std::shared_ptr<OfflineLabs> labs = machine.start();
    fs::path root = machine.root();
};

TEST_F(LabStore, WithoutLabsListingIsEmptyAndNoKeyIsMade) {
    EXPECT_TRUE(list_labs(*labs).empty());
    // A folder whose name is not an id offers no index to open, so even now the listing has no
    // reason to ask for the key.
    fs::create_directories(root / "abc");
    EXPECT_TRUE(list_labs(*labs).empty());
    EXPECT_FALSE(labs->cipher().filled());
    EXPECT_EQ(machine.store->read_count(), 0u);
    EXPECT_FALSE(fs::exists(machine.dir / ".offline_labs.key"));
}

TEST_F(LabStore, ListsInstalledLabsByIdWithTheirTotals) {
    // Installed out of order, so the ascending result below cannot come from the order of
    // installation.
    for (std::int64_t id : {12, 3, 7}) install_plain_lab(*labs, id, kTwoFiles);
    auto listed = list_labs(*labs);
    EXPECT_EQ(ids_of(listed), (std::vector<std::int64_t>{3, 7, 12}));
    EXPECT_EQ(listed[0], (LabSummary{3, "Lab 3", "index.html", "2024-05-01", "2024-05-02", 17, 2}));
    EXPECT_EQ(json::write_text(listed[0]),
              R"({"lab_id":3,"name":"Lab 3","entry":"index.html","updated_at":"2024-05-01",)"
              R"("downloaded_at":"2024-05-02","total_size":17,"file_count":2})");

    // A new run over the same folder and key reads the same labs.
    EXPECT_EQ(list_labs(*machine.start()), listed);
}

TEST_F(LabStore, OnlyFoldersNamedByAPositiveIdCount) {
    install_plain_lab(*labs, 9, kTwoFiles);
    for (const char* odd : {"007", "+7", "0", "-3", "abc", "99999999999999999999", "9x"}) {
        fs::create_directories(root / odd);
    }
    write_file(root / "5", "a file, not a lab");
    // The ids come in directory order, which is unspecified, hence the sort before comparing.
    auto ids = list_lab_ids(*labs);
    std::sort(ids.begin(), ids.end());
    // "007" and "+7" both parse to 7, so it appears twice. "0" and "-3" are below 1, the twenty
    // nines overflow, "abc" and "9x" are not numbers, and "5" is a file.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 7, 9}));

    // 7 is looked up under "7", which does not exist: not listed, and the
    // oddly named folders stay.
    EXPECT_EQ(ids_of(list_labs(*labs)), (std::vector<std::int64_t>{9}));
    EXPECT_TRUE(fs::is_directory(root / "007"));
    EXPECT_TRUE(fs::is_directory(root / "+7"));
    EXPECT_TRUE(fs::exists(root / "5"));
}

TEST_F(LabStore, StartUpClearsLeftoversAndTheEarlierLayout) {
    install_plain_lab(*labs, 4, kTwoFiles);
    // The text before the marker need not be an id, and nothing has to follow the marker. Each
    // folder gets a subfolder, so the removal has to be recursive.
    const fs::path leftovers[] = {root / "4.staging-1234", root / "x.old-y", root / "weird.staging-"};
    for (const auto& p : leftovers) fs::create_directories(p / "inner");
    write_file(root / "4.old-file", "a file with such a name stays");
    fs::create_directories(machine.dir / "offline_labs" / "12");

    // Starting does the clearing by itself; the checks on the leftovers come before any listing.
    auto again = machine.start();
    for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(root / "4.old-file"));
    EXPECT_FALSE(fs::exists(machine.dir / "offline_labs"));
    EXPECT_EQ(ids_of(list_labs(*again)), (std::vector<std::int64_t>{4}));
}

// Another instance on the folder is still downloading lab 4 (it holds its
// staging folder's lock): a start leaves that lab's leftovers to it, the
// previous copy too, and clears the rest; once the download has ended, the
// next start clears them.
TEST_F(LabStore, StartUpLeavesWhatALiveDownloadOfAnotherInstanceHolds) {
    install_plain_lab(*labs, 5, kTwoFiles);
    // The returned descriptor holds the folder's lock for as long as it stays open, so it has to
    // be kept in a variable until the download is meant to end.
    UniqueFd downloading = create_locked_folder(root / "4.staging-live");
    ASSERT_TRUE(downloading);
    fs::create_directories(root / "4.staging-live" / "inner");
    // This folder has no lock of its own. It stays because it belongs to the same lab id as the
    // locked staging folder.
    fs::create_directories(root / "4.old-previous");
    fs::create_directories(root / "5.staging-dead" / "inner");

    auto again = machine.start();
    EXPECT_TRUE(fs::exists(root / "4.staging-live" / "inner"));
    EXPECT_TRUE(fs::exists(root / "4.old-previous"));
    EXPECT_FALSE(fs::exists(root / "5.staging-dead"));

    downloading.reset();  // the download ended with its instance
    again = machine.start();
    EXPECT_FALSE(fs::exists(root / "4.staging-live"));
    EXPECT_FALSE(fs::exists(root / "4.old-previous"));
    EXPECT_EQ(ids_of(list_labs(*again)), (std::vector<std::int64_t>{5}));
}

// A lab is cleared away only when its index is gone or damaged.
TEST_F(LabStore, ListingRemovesLabsWithMissingOrDamagedIndexes) {
    for (std::int64_t id : {1, 2, 3, 4, 5}) install_plain_lab(*labs, id, kTwoFiles);
    fs::remove(root / "1" / "index.bin");
    // Lab 3's index is intact, but it was sealed with the text "mivolab/3#index", so it does not
    // open as the index of lab 2.
    fs::copy_file(root / "3" / "index.bin", root / "2" / "index.bin", fs::copy_options::overwrite_existing);
    std::string damaged = read_file(root / "4" / "index.bin");
    // A single changed bit is enough to make decryption fail.
    damaged[20] ^= 1;
    write_file(root / "4" / "index.bin", damaged);
    // 27 bytes is one less than the 28 that even an empty text takes when sealed, so this is
    // reported as truncated, not as a failed decryption.
    write_file(root / "5" / "index.bin", std::string(27, 'x'));

    auto fresh = machine.start();  // nothing cached
    log::LogCapture logs;
    EXPECT_EQ(ids_of(list_labs(*fresh)), (std::vector<std::int64_t>{3}));
    for (const char* gone : {"1", "2", "4", "5"}) EXPECT_FALSE(fs::exists(root / gone)) << gone;
    EXPECT_TRUE(logs.contains("[offline labs] lab 1: Lab index unreadable: No such file or directory (os error 2)"));
    EXPECT_TRUE(logs.contains("[offline labs] lab 2: Lab file failed to decrypt"));
    EXPECT_TRUE(logs.contains("[offline labs] lab 4: Lab file failed to decrypt"));
    EXPECT_TRUE(logs.contains("[offline labs] lab 5: Lab file is truncated"));
}

TEST_F(LabStore, MalformedOrForeignIndexContentIsRemovedToo) {
    // Seals with the key and the text that fit the folder, so the index decrypts and is refused
    // only for its content.
    auto seal_index = [&](std::int64_t folder_id, const std::string& plain) {
        fs::create_directories(root / std::to_string(folder_id));
        folders::write_file_synced(root / std::to_string(folder_id) / "index.bin",
                                   seal_lab_blob(*labs, lab_index_aad(folder_id), as_bytes(plain)));
    };
    seal_index(6, "not json");
    // A well-formed index whose lab_id, 8, differs from the folder it lies in, 7.
    seal_index(7, R"({"lab_id":8,"name":"","entry":"a","updated_at":"u","downloaded_at":"d","files":{}})");
    log::LogCapture logs;
    EXPECT_TRUE(list_labs(*labs).empty());
    EXPECT_FALSE(fs::exists(root / "6"));
    EXPECT_FALSE(fs::exists(root / "7"));
    EXPECT_TRUE(logs.contains("[offline labs] lab 6: Lab index malformed: "));
    EXPECT_TRUE(logs.contains("[offline labs] lab 7: Lab index belongs to another lab"));
}

// A read that fails for another reason loses nothing: the lab stays for
// the next listing.
TEST_F(LabStore, ListingKeepsALabWhoseIndexFailedToReadForAnotherReason) {
    install_plain_lab(*labs, 2, kTwoFiles);
    const std::string index = read_file(root / "2" / "index.bin");
    fs::remove(root / "2" / "index.bin");
    fs::create_directories(root / "2" / "index.bin");  // reading it fails with EISDIR

    auto fresh = machine.start();
    log::LogCapture logs;
    EXPECT_TRUE(list_labs(*fresh).empty());
    // The blob being there shows that the folder was left alone, not removed and made again.
    EXPECT_TRUE(fs::exists(root / "2" / lab_blob_name("index.html")));
    EXPECT_TRUE(logs.contains("[offline labs] lab 2: Lab index unreadable: Is a directory (os error 21)"));

    fs::remove(root / "2" / "index.bin");
    write_file(root / "2" / "index.bin", index);
    // The same run is asked again and now finds the lab, so the failed read was not remembered.
    EXPECT_EQ(ids_of(list_labs(*fresh)), (std::vector<std::int64_t>{2}));
}

TEST_F(LabStore, ALabWhoseDownloadRunsIsNeitherListedNorRemoved) {
    fs::create_directories(root / "8");  // no index yet
    install_plain_lab(*labs, 9, kTwoFiles);
    // The mark is what protects folder 8, which without an index would otherwise count as a lab to
    // clear away. Once the mark is released, the next listing removes it.
    ASSERT_TRUE(labs->mark_downloading(8));
    EXPECT_EQ(ids_of(list_labs(*labs)), (std::vector<std::int64_t>{9}));
    EXPECT_TRUE(fs::exists(root / "8"));
    labs->release_downloading(8);
    EXPECT_EQ(ids_of(list_labs(*labs)), (std::vector<std::int64_t>{9}));
    EXPECT_FALSE(fs::exists(root / "8"));
}

TEST_F(LabStore, WhenTheKeyCannotBeLoadedListingFailsAndTouchesNothing) {
    install_plain_lab(*labs, 3, {{"index.html", {"x"}}});
    machine.store->fail_reads("the keyring is locked");
    // The start itself succeeds; the failure surfaces only when the listing needs the key to open
    // an index.
    auto next_run = machine.start();
    EXPECT_EQ(error_of([&] { list_labs(*next_run); }), "The credential store is unavailable: the keyring is locked");
    EXPECT_TRUE(fs::exists(root / "3" / "index.bin"));
    // The second call must fail in the same way. If the first had left an empty or new key behind,
    // lab 3 would fail to decrypt and be removed as damaged.
    EXPECT_EQ(error_of([&] { list_labs(*next_run); }), "The credential store is unavailable: the keyring is locked");
}

// The same through the real keyring: a locked collection is a failure, so
// the listing keeps every lab instead of dropping them under a new key.
TEST(LabStoreKeyring, LockedKeyringKeepsTheLabs) {
    std::string why;
    auto* keyring = velquor::testing::PrivateKeyring::shared(why);
    // Without a private keyring the test is skipped with the reason given in why, since the
    // machine, not the code, is lacking something.
    if (keyring == nullptr) GTEST_SKIP() << why;
    velquor::testing::TempDir dir;
    auto store = platform::make_system_credential_store();
    {
        // The inner scope ends the first run before the keyring is locked, so the second run has
        // to fetch the key anew.
        auto labs = init_offline_labs(dir.path(), LabsOptions{store, lab_download_client_settings()});
        install_plain_lab(*labs, 3, kTwoFiles);
        ASSERT_EQ(ids_of(list_labs(*labs)), (std::vector<std::int64_t>{3}));
    }
    keyring->lock_default_collection();
    auto labs = init_offline_labs(dir.path(), LabsOptions{store, lab_download_client_settings()});
    EXPECT_EQ(error_of([&] { list_labs(*labs); }), "The credential store is unavailable: the keyring is locked");
    EXPECT_TRUE(fs::exists(dir / "offline_labs_v2" / "3" / "index.bin"));
    // The failure must not lead to a key file being written in place of the keyring's entry.
    EXPECT_FALSE(fs::exists(dir / ".offline_labs.key"));
}

TEST_F(LabStore, ANewKeyMakesEveryIdleLabGoAtTheNextListing) {
    install_plain_lab(*labs, 3, kTwoFiles);
    install_plain_lab(*labs, 4, kTwoFiles);
    // Overwrites the stored key, so both indexes fail to decrypt in the next run and count as
    // damaged.
    machine.store->put(kService, kUser, std::vector<std::uint8_t>(32, 0x11));
    auto next_run = machine.start();
    // Lab 4 is just as unreadable as lab 3, but a lab marked as downloading is passed over, so its
    // folder survives.
    ASSERT_TRUE(next_run->mark_downloading(4));
    EXPECT_TRUE(list_labs(*next_run).empty());
    EXPECT_FALSE(fs::exists(root / "3"));
    EXPECT_TRUE(fs::exists(root / "4"));
}

TEST_F(LabStore, RemoveLab) {
    install_plain_lab(*labs, 5, kTwoFiles);
    // Fills the cache, without which the checks on cached_index below would prove nothing.
    ASSERT_TRUE(load_lab_index(*labs, 5));

    ASSERT_TRUE(labs->mark_downloading(5));
    EXPECT_EQ(error_of([&] { remove_lab(*labs, 5); }), "This lab is downloading");
    EXPECT_TRUE(labs->cached_index(5)) << "a refused removal changes nothing, not even the cache";
    labs->release_downloading(5);

    remove_lab(*labs, 5);
    EXPECT_FALSE(fs::exists(root / "5"));
    EXPECT_FALSE(labs->cached_index(5));
    // Null here shows that the cached index went together with the folder; otherwise it would
    // still name files that are gone.
    EXPECT_EQ(load_lab_index(*labs, 5), nullptr);
    remove_lab(*labs, 5);  // nothing left: still fine

    // Ids below 1 are not refused: the folder of that decimal name goes.
    fs::create_directories(root / "-5" / "x");
    remove_lab(*labs, -5);
    EXPECT_FALSE(fs::exists(root / "-5"));
    // There is no folder "0", so this call must pass quietly; the loop then checks that the root
    // is empty.
    remove_lab(*labs, 0);
    for (const auto& e : fs::directory_iterator(root)) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(LabStore, InstallReplacesThePreviousCopyWhole) {
    install_plain_lab(*labs, 6, kTwoFiles);
    auto summary = install_plain_lab(*labs, 6, {{"main.html", {"new"}}}, "main.html");
    EXPECT_EQ(summary, (LabSummary{6, "Lab 6", "main.html", "2024-05-01", "2024-05-02", 3, 1}));
    // The new version does not contain index.html, so its blob would still be here if the install
    // had merged into the old folder.
    EXPECT_FALSE(fs::exists(root / "6" / lab_blob_name("index.html")));
    std::vector<std::string> names;
    // Any side folder of the swap, old or staging, would show up among these names.
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
    EXPECT_EQ(names, (std::vector<std::string>{"6"})) << "the old copy is deleted";

    // The index on disk is the compact form, files in path order, optional
    // members written as null.
    const std::string sealed = read_file(root / "6" / "index.bin");
    // The associated text is spelled out instead of built with lab_index_aad, so a change to that
    // function that would make existing labs unreadable fails here.
    const auto plain = open_lab_blob(*labs, "mivolab/6#index", as_bytes(sealed));
    EXPECT_EQ(as_text(plain), R"({"lab_id":6,"name":"Lab 6","entry":"main.html","updated_at":"2024-05-01",)"
                              R"("downloaded_at":"2024-05-02","files":{"main.html":{"blob":")" +
                                  lab_blob_name("main.html") +
                                  R"(","size":3,"md5":"22af645d1859cb5ca6da0c484f1f37ea",)"
                                  R"("content_type":null,"content_encoding":null}}})");
}

TEST_F(LabStore, AFailedInstallLeavesThePreviousCopyWorking) {
    install_plain_lab(*labs, 6, kTwoFiles);
    // The entry "a" differs from the installed lab's "index.html", so the last check can tell
    // which copy is in place.
    const LabIndex index{6, "n", "a", "u", "d", {}};

    // The staging folder does not exist, so the install stops at writing the index, ahead of any
    // renaming.
    EXPECT_EQ(error_of([&] { install_lab(*labs, root / "6.staging-gone", index); }),
              "Could not write the lab index: No such file or directory (os error 2)");

    // A staging folder that cannot be renamed to the lab's place (here the
    // root itself, which would have to move into itself): the previous copy
    // has been moved aside by then and must come back.
    EXPECT_EQ(error_of([&] { install_lab(*labs, root, index); }),
              "Could not install the lab: Invalid argument (os error 22)");
    auto next_run = machine.start();
    EXPECT_EQ(ids_of(list_labs(*next_run)), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(load_lab_index(*next_run, 6)->entry, "index.html");
}

TEST(LabBlob, ShortFilesAreRefusedBeforeTheKeyIsAsked) {
    LabMachine machine;
    auto labs = machine.start();
    // One byte short of the 28 that sealing adds. The length is checked first, so a file that
    // cannot be valid never causes the key to be loaded.
    EXPECT_EQ(error_of([&] { open_lab_blob(*labs, "mivolab/1/a", std::vector<std::uint8_t>(27)); }),
              "Lab file is truncated");
    EXPECT_FALSE(labs->cipher().filled());

    // An empty text seals to exactly 28 bytes, the shortest length that is accepted, and opens to
    // an empty result.
    const auto sealed = seal_lab_blob(*labs, "mivolab/1/a", {});
    ASSERT_EQ(sealed.size(), 28u);
    EXPECT_TRUE(open_lab_blob(*labs, "mivolab/1/a", sealed).empty());
    // Another path, then another lab id: either one changes the associated text, so the same bytes
    // no longer open.
    EXPECT_EQ(error_of([&] { open_lab_blob(*labs, "mivolab/1/b", sealed); }), "Lab file failed to decrypt");
    EXPECT_EQ(error_of([&] { open_lab_blob(*labs, "mivolab/2/a", sealed); }), "Lab file failed to decrypt");
}

}  // namespace
}  // namespace velquor::offline_labs
