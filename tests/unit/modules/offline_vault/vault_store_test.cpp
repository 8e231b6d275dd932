/*
 * Checks how the vault keeps items on disk: one sealed file per item, in a folder per user and
 * namespace, with a key list beside them for listings. Many tests save through vault_put, then
 * copy, cut, replace or plant files in the folder given by area(), and check what vault_get and
 * vault_list make of it. A get reports a bad file as an error, while a listing leaves it out and
 * logs a warning. Two tests take the key from the credential store to open or seal an item by
 * hand, after a first save has loaded it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypto/aes_gcm.hpp"
#include "fixtures/error_of.hpp"
#include "unit/modules/offline_vault/vault_test_support.hpp"
#include "util/log/capture.hpp"

namespace velquor::offline_vault {
namespace {

namespace fs = std::filesystem;
using namespace vault_test;
using testing::error_of;

constexpr std::string_view kUnreadableLine = "[offline vault] an unreadable item in notes was left in place";

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
    std::string s = testing::read_file(p);
    return {s.begin(), s.end()};
}

class VaultStore : public VaultTest {
protected:
    // Spells out the vault's folder layout, so area(42, "notes") is
    // placement_offline/vault/42/notes under the test's folder. It only builds the path; the
    // folder exists after a first save there or when a test makes it.
    fs::path area(std::int64_t user, std::string_view ns) const {
        return dir / "placement_offline" / "vault" / std::to_string(user) / std::string(ns);
    }
    // The same folder seen by a new run of the app.
    std::shared_ptr<OfflineVault> restart() { return start(); }
};

TEST_F(VaultStore, SaveReadReplaceAndDelete) {
    EXPECT_FALSE(fs::exists(dir / "placement_offline")) << "building the state makes no folder";

    vault_put(*vault, 42, "notes", "first", "one");
    EXPECT_EQ(vault_get(*vault, 42, "notes", "first"), "one");
    vault_put(*vault, 42, "notes", "first", "two");
    EXPECT_EQ(vault_get(*vault, 42, "notes", "first"), "two");
    vault_put(*vault, 42, "notes", "empty", "");
    EXPECT_EQ(vault_get(*vault, 42, "notes", "empty"), "");
    EXPECT_EQ(vault_list(*vault, 42, "notes"), (std::vector<std::string>{"empty", "first"}));

    // Binary values survive as they are.
    const std::string binary("\x00\xff\x80 tail", 8);
    // The explicit length of 8 counts the leading zero byte, which would otherwise end the literal
    // at once and leave an empty value.
    vault_put(*vault, 42, "notes", "bin", binary);
    EXPECT_EQ(vault_get(*vault, 42, "notes", "bin"), binary);
    // A large value takes the huge-page path of the read and the sealing.
    std::string large(5u << 20, '\0');
    // The pattern repeats every 253 bytes, which fits no power-of-two block, so a block that is
    // lost, doubled or swapped with its neighbour changes the value.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 253);
    vault_put(*vault, 42, "notes", "large", large);
    // The record is a 4-byte key length, the key and the value, and sealing adds 28 bytes: 5242880
    // + 4 + 5 + 28 = 5242917.
    EXPECT_EQ(fs::file_size(area(42, "notes") / vault_item_file_name("notes", "large")), large.size() + 4 + 5 + 28);
    EXPECT_EQ(vault_get(*vault, 42, "notes", "large"), large);
    vault_delete(*vault, 42, "notes", "large");

    vault_delete(*vault, 42, "notes", "first");
    EXPECT_EQ(vault_get(*vault, 42, "notes", "first"), std::nullopt);
    vault_delete(*vault, 42, "notes", "first");  // gone already: still fine
    EXPECT_TRUE(fs::is_directory(area(42, "notes"))) << "deleting never removes folders";

    // Other users and namespaces see nothing of it.
    EXPECT_EQ(vault_get(*vault, 43, "notes", "empty"), std::nullopt);
    EXPECT_EQ(vault_get(*vault, 42, "other", "empty"), std::nullopt);

    // And a new run with the same key reads it all.
    auto again = restart();
    EXPECT_EQ(vault_get(*again, 42, "notes", "bin"), binary);
}

TEST_F(VaultStore, ItemFileLayoutIsStable) {
    vault_put(*vault, 42, "notes", "k", "value");
    const std::string name = vault_item_file_name("notes", "k");
    ASSERT_EQ(name.size(), 64u);
    EXPECT_EQ(name, vault_item_file_name("notes", "k"));
    // Joined without a separator, both pairs would read notesk and share one file.
    EXPECT_NE(name, vault_item_file_name("note", "sk")) << "the zero byte keeps namespace and key apart";

    const auto sealed = file_bytes(area(42, "notes") / name);
    // Length field, key, value and what sealing adds: 4 + 1 + 5 + 28 = 38 bytes. Code that expects
    // another layout could not read items already on disk.
    ASSERT_EQ(sealed.size(), 4u + 1 + 5 + 28);

    // Open it by hand with the stored key and the documented associated text.
    auto key = store->peek(kService, kUser);
    ASSERT_TRUE(key);
    crypto::AesGcm cipher(std::span<const std::uint8_t, 32>(key->data(), 32));
    // The associated text is user, namespace and file name joined by colons. It is not part of the
    // sealed bytes, and opening fails unless it matches the text used when sealing.
    auto record = cipher.open("42:notes:" + name, sealed);
    ASSERT_TRUE(record);
    // The key length is little-endian: 01 00 00 00 is 1, so k is the key and value the rest, 4 + 1
    // + 5 = 10 bytes.
    EXPECT_EQ(std::string(record->begin(), record->end()), std::string("\x01\x00\x00\x00kvalue", 10));
}

TEST_F(VaultStore, MissingThingsLoadNoKey) {
    EXPECT_EQ(vault_get(*vault, 1, "notes", "never"), std::nullopt);
    vault_delete(*vault, 1, "notes", "never");
    EXPECT_TRUE(vault_list(*vault, 1, "notes").empty());
    fs::create_directories(area(1, "notes"));
    EXPECT_TRUE(vault_list(*vault, 1, "notes").empty());
    // The key is loaded on first need, so the calls above leave the cipher unfilled and never ask
    // the credential store.
    EXPECT_FALSE(vault->cipher().filled());
    EXPECT_EQ(store->read_count(), 0u);
}

TEST_F(VaultStore, ChecksComeInTheirOrder) {
    const std::string k513(513, 'k');
    vault->set_max_value_bytes(16);
    const std::string too_large(17, 'v');
    struct Case {
        std::int64_t user;
        std::string ns;
        std::string key;
        std::string expected;
    };
    // Some rows break more than one rule, and the message tells which check ran first: the key,
    // then the user, then the namespace. In the row with user 0, Bad and a 513-byte key all three
    // are wrong, and the key's message wins.
    const std::vector<Case> cases = {
        {0, "notes", "k", "A signed-in student is needed."},
        {-5, "notes", "k", "A signed-in student is needed."},
        {0, "notes", "", "That item name is not valid."},  // the key is tested first
        {0, "Bad", k513, "That item name is not valid."},
        {1, "Notes", "k", "That storage area does not exist."},
        {1, "no-tes", "k", "That storage area does not exist."},
        {1, "", "k", "That storage area does not exist."},
        {1, std::string(41, 'a'), "k", "That storage area does not exist."},
        {1, "../x", "k", "That storage area does not exist."},
        {0, "Notes", "k", "A signed-in student is needed."},  // user before namespace
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ns + " / " + std::to_string(c.user) + " / key of " + std::to_string(c.key.size()));
        EXPECT_EQ(error_of([&] { vault_get(*vault, c.user, c.ns, c.key); }), c.expected);
        EXPECT_EQ(error_of([&] { vault_put(*vault, c.user, c.ns, c.key, "v"); }), c.expected);
        EXPECT_EQ(error_of([&] { vault_delete(*vault, c.user, c.ns, c.key); }), c.expected);
    }
    // The value's size is tested before user and namespace.
    EXPECT_EQ(error_of([&] { vault_put(*vault, 0, "Bad", "k", too_large); }), "That item is too large to save.");
    EXPECT_EQ(error_of([&] { vault_list(*vault, 0, "notes"); }), "A signed-in student is needed.");
    EXPECT_EQ(error_of([&] { vault_list(*vault, 1, "Notes"); }), "That storage area does not exist.");

    // Lower-case letters, digits and underscore pass. The names reserved by the commands pass too,
    // since vault_get itself does not refuse them.
    for (std::string_view ok : {"a", "_", "answer_keys", "local_attempts", "x9_z"}) {
        EXPECT_NO_THROW(vault_get(*vault, 1, ok, "k")) << ok;
    }
    EXPECT_FALSE(fs::exists(dir / "placement_offline")) << "refused calls create nothing";
}

TEST_F(VaultStore, KeyAndValueLimits) {
    const std::string k512(512, 'k');
    vault_put(*vault, 7, "notes", k512, "v");
    EXPECT_EQ(vault_get(*vault, 7, "notes", k512), "v");
    EXPECT_EQ(error_of([&] { vault_get(*vault, 7, "notes", k512 + "k"); }), "That item name is not valid.");

    // The limit's edges on a lowered limit; the real one is checked as a number.
    EXPECT_EQ(vault->max_value_bytes(), std::size_t{67'108'864});
    constexpr std::size_t kLimit = 64 * 1024;
    vault->set_max_value_bytes(kLimit);
    std::string biggest(kLimit, 'x');
    biggest.back() = 'y';
    vault_put(*vault, 7, "notes", "big", biggest);
    auto back = vault_get(*vault, 7, "notes", "big");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), kLimit);
    EXPECT_TRUE(*back == biggest);
    back.reset();

    biggest.push_back('z');
    EXPECT_EQ(error_of([&] { vault_put(*vault, 7, "notes", "big2", biggest); }), "That item is too large to save.");
}

TEST_F(VaultStore, ListingSkipsTempFilesFoldersAndStrangers) {
    vault_put(*vault, 5, "notes", "b", "1");
    vault_put(*vault, 5, "notes", "a", "2");
    vault_put(*vault, 5, "notes", "B", "3");
    vault_put(*vault, 5, "notes", "ab", "4");
    const fs::path notes = area(5, "notes");

    // A .tmp file is never listed, even one holding a perfectly good item.
    fs::copy_file(notes / vault_item_file_name("notes", "a"), notes / "whatever.tmp");
    fs::copy_file(notes / vault_item_file_name("notes", "a"),
                  notes / (vault_item_file_name("notes", "a") + ".0b5d4b3e-2b59-4c1f-9a0a-3f3c1b0e7d11.tmp"));
    fs::create_directory(notes / "a_folder");

    log::LogCapture logs;
    // Keys come in byte order, not alphabetical: B (0x42) before a (0x61), and ab between a and b.
    EXPECT_EQ(vault_list(*vault, 5, "notes"), (std::vector<std::string>{"B", "a", "ab", "b"}));
    EXPECT_TRUE(logs.records().empty()) << "temp files and folders are passed over silently";

    // At 34 bytes the text is longer than the 28 that sealing adds, so its size alone does not
    // give it away.
    testing::write_file(notes / "stray", "not sealed at all, but long enough");
    EXPECT_EQ(vault_list(*vault, 5, "notes").size(), 4u);
    // An ASSERT, since the lines below index the first record and must not run on an empty list.
    // The single record also shows that the vault's own key_list file draws no warning.
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].message, "[offline vault] an unreadable item in notes was left in place");
    EXPECT_EQ(logs.records()[0].target, "app_lib::modules::offline_vault");
    EXPECT_EQ(logs.records()[0].level, log::Level::Warn);
    EXPECT_TRUE(fs::exists(notes / "stray")) << "left in place";
}

// Listings read keys from the key list kept beside the items; what it says
// is taken only for item files still as they were when it was written.
TEST_F(VaultStore, TheKeyListFollowsTheItems) {
    vault_put(*vault, 5, "notes", "a", "1");
    vault_put(*vault, 5, "notes", "b", "2");
    vault_put(*vault, 5, "notes", "c", "3");
    const fs::path notes = area(5, "notes");
    EXPECT_EQ(vault_list(*vault, 5, "notes"), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(fs::exists(notes / "key_list"));

    log::LogCapture logs;
    // These changes come after key_list was written, so the next listing must add d and drop b by
    // itself.
    vault_put(*vault, 5, "notes", "d", "4");
    vault_delete(*vault, 5, "notes", "b");
    EXPECT_EQ(vault_list(*vault, 5, "notes"), (std::vector<std::string>{"a", "c", "d"}));
    // Same size, other bytes: no longer the file the entry was made from.
    const fs::path c = notes / vault_item_file_name("notes", "c");
    // The size stays as it was, so a listing that compared sizes alone would still show c.
    testing::write_file(c, std::string(fs::file_size(c), 'x'));
    EXPECT_EQ(vault_list(*vault, 5, "notes"), (std::vector<std::string>{"a", "d"}));
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].message, kUnreadableLine);
    EXPECT_EQ(vault_list(*vault, 5, "notes"), (std::vector<std::string>{"a", "d"})) << "a new run reads the same";
    EXPECT_EQ(vault_list(*restart(), 5, "notes"), (std::vector<std::string>{"a", "d"}));
}

// A key list that does not open or read is made anew from the items; one
// of another place never opens here.
TEST_F(VaultStore, ADamagedKeyListIsMadeAnew) {
    vault_put(*vault, 5, "notes", "a", "1");
    vault_put(*vault, 5, "other", "z", "2");
    EXPECT_EQ(vault_list(*vault, 5, "notes"), std::vector<std::string>{"a"});
    EXPECT_EQ(vault_list(*vault, 5, "other"), std::vector<std::string>{"z"});
    const fs::path list = area(5, "notes") / "key_list";
    const std::string good = testing::read_file(list);
    const std::string other = testing::read_file(area(5, "other") / "key_list");

    // In turn: empty, one byte short, the right size but all zeros, and a list intact in itself
    // but made for the namespace other. The last comes from the same vault and key, so only its
    // tie to the place can reject it.
    for (const std::string& bad : {std::string(), good.substr(0, good.size() - 1), std::string(good.size(), '\0'),
                                   other}) {
        testing::write_file(list, bad);
        log::LogCapture logs;
        EXPECT_EQ(vault_list(*vault, 5, "notes"), std::vector<std::string>{"a"}) << bad.size();
        ASSERT_EQ(logs.records().size(), 1u);
        EXPECT_EQ(logs.records()[0].message, "[offline vault] the key list of notes did not open; it is made anew");
        // The second listing must find a good list again; a rebuild that was not written back
        // would log the line a second time.
        EXPECT_EQ(vault_list(*vault, 5, "notes"), std::vector<std::string>{"a"});
        EXPECT_EQ(logs.records().size(), 1u) << "made anew once";
    }
}

TEST_F(VaultStore, AnItemDoesNotOpenInAnotherPlace) {
    vault_put(*vault, 5, "notes", "k", "secret");
    const fs::path original = area(5, "notes") / vault_item_file_name("notes", "k");
    fs::create_directories(area(5, "other"));
    fs::create_directories(area(6, "notes"));

    // Under its own name the other namespace does not even find it.
    fs::copy_file(original, area(5, "other") / original.filename());
    // The file name depends on the namespace as well as the key, so the lookup in other asks for a
    // different name.
    EXPECT_EQ(vault_get(*vault, 5, "other", "k"), std::nullopt);
    // Under the name the other namespace would use, it is not authentic.
    fs::copy_file(original, area(5, "other") / vault_item_file_name("other", "k"));
    // The copy was sealed for 5:notes and its old name but is opened for 5:other and the new one.
    EXPECT_EQ(error_of([&] { vault_get(*vault, 5, "other", "k"); }), "Offline data on this computer can't be read.");
    // Another student's folder, same name: not authentic either.
    fs::copy_file(original, area(6, "notes") / original.filename());
    EXPECT_EQ(error_of([&] { vault_get(*vault, 6, "notes", "k"); }), "Offline data on this computer can't be read.");

    log::LogCapture logs;
    EXPECT_TRUE(vault_list(*vault, 5, "other").empty());
    EXPECT_EQ(logs.records().size(), 2u);
    EXPECT_TRUE(vault_list(*vault, 6, "notes").empty());
    EXPECT_EQ(logs.records().size(), 3u);
}

TEST_F(VaultStore, CutAndChangedFiles) {
    vault_put(*vault, 5, "notes", "k", "a value of some length");
    const fs::path item = area(5, "notes") / vault_item_file_name("notes", "k");
    // Each cut below is taken from these intact bytes, 4 + 1 + 22 + 28 = 55, not from the previous
    // cut.
    const auto sealed = file_bytes(item);

    struct Case {
        std::size_t keep;
        const char* expected;
    };
    // Fewer than 12 bytes counts as damage; from 12 on the file is one that can't be read, even
    // with a single byte missing (54 of 55).
    for (Case c : {Case{0, "Offline data on this computer is damaged."},
                   Case{11, "Offline data on this computer is damaged."},
                   Case{12, "Offline data on this computer can't be read."},
                   Case{20, "Offline data on this computer can't be read."},
                   Case{sealed.size() - 1, "Offline data on this computer can't be read."}}) {
        testing::write_file(item, std::string(sealed.begin(), sealed.begin() + static_cast<long>(c.keep)));
        EXPECT_EQ(error_of([&] { vault_get(*vault, 5, "notes", "k"); }), c.expected) << c.keep;
    }
}

TEST_F(VaultStore, FailedSaveLeavesTheEarlierItemAndNoTempFile) {
    vault_put(*vault, 5, "notes", "k", "old");
    const fs::path notes = area(5, "notes");
    // An item name taken by a folder makes the final rename fail.
    fs::create_directories(notes / vault_item_file_name("notes", "blocked") / "inside");
    // The text is the system's EISDIR message on Linux: rename does not put a file over a folder.
    EXPECT_EQ(error_of([&] { vault_put(*vault, 5, "notes", "blocked", "new"); }),
              "Could not save offline data: Is a directory (os error 21)");
    for (const auto& entry : fs::directory_iterator(notes)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
    EXPECT_EQ(vault_get(*vault, 5, "notes", "k"), "old");

    // A user folder that is a file: the area cannot be made.
    testing::write_file(dir / "placement_offline" / "vault" / "9", "x");
    // The path vault/9/notes leads through a regular file, hence ENOTDIR rather than EISDIR.
    EXPECT_EQ(error_of([&] { vault_put(*vault, 9, "notes", "k", "v"); }),
              "Could not save offline data: Not a directory (os error 20)");
}

TEST_F(VaultStore, MatchingItemFileWithAnotherKeyIsDamage) {
    // Item whose record names a different key than the one asked for: seal
    // it by hand under the right name and place.
    vault_put(*vault, 5, "notes", "seed", "x");  // loads the key
    auto key = store->peek(kService, kUser);
    ASSERT_TRUE(key);
    crypto::AesGcm cipher(std::span<const std::uint8_t, 32>(key->data(), 32));
    const std::string name = vault_item_file_name("notes", "asked");
    // Key length 5, the key other and an empty value: 4 + 5 + 0 = 9 bytes.
    const std::string record("\x05\x00\x00\x00other", 9);
    const auto sealed =
        cipher.seal("5:notes:" + name, std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    testing::write_file(area(5, "notes") / name, std::string(sealed.begin(), sealed.end()));
    // The seal is authentic for this place, so opening succeeds and it is the comparison of other
    // with the asked key that fails.
    EXPECT_EQ(error_of([&] { vault_get(*vault, 5, "notes", "asked"); }), "Offline data on this computer is damaged.");
}

TEST(VaultRecord, SplitRejectsBadFraming) {
    auto span_of = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    const std::string damaged = "Offline data on this computer is damaged.";
    EXPECT_EQ(error_of([&] { split_vault_record(span_of(std::string("\x01\x00\x00", 3))); }), damaged);
    // The length says 5 but four bytes follow. The literal is in two pieces because a to d are hex
    // digits and would be read as part of the last escape.
    EXPECT_EQ(error_of([&] { split_vault_record(span_of(std::string("\x05\x00\x00\x00" "abcd", 8))); }), damaged);
    // The length is 4294967295 with nothing behind it; added to 4 in 32 bits it would wrap to 3
    // and seem to fit.
    EXPECT_EQ(error_of([&] { split_vault_record(span_of(std::string("\xff\xff\xff\xff", 4))); }), damaged);
    // The framing is right, but the key byte 0xff is not UTF-8.
    EXPECT_EQ(error_of([&] { split_vault_record(span_of(std::string("\x01\x00\x00\x00\xff", 5))); }), damaged);

    auto rec = split_vault_record(span_of(std::string("\x02\x00\x00\x00\xc3\xa9", 6)));
    EXPECT_EQ(rec.key, "\xc3\xa9");
    EXPECT_EQ(rec.value, "");
    // A zero length gives an empty key here, though vault_get and vault_put refuse one.
    rec = split_vault_record(span_of(std::string("\x00\x00\x00\x00rest", 8)));
    EXPECT_EQ(rec.key, "");
    EXPECT_EQ(rec.value, "rest");
}

}  // namespace
}  // namespace velquor::offline_vault

namespace velquor::offline_vault {
namespace {

// A FIFO named like an item once hung the listing for ever; now it is
// passed over like any other entry that is not an item.
TEST_F(VaultStore, AFifoNamedLikeAnItemIsPassedOver) {
    vault_put(*vault, 1, "notes", "k", "v");
    const fs::path fifo = area(1, "notes") / vault_item_file_name("notes", "other");
    // Opening a FIFO for reading normally waits until a writer comes, and this one has none, so a
    // plain blocking open would never return.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(vault_list(*vault, 1, "notes"), std::vector<std::string>{"k"});
    EXPECT_NE(error_of([&] { vault_get(*vault, 1, "notes", "other"); }), "(no error)");
    EXPECT_EQ(error_of([&] { vault_put(*vault, 1, "notes", "other", "v"); }), "(no error)")
        << "a save renames its own file over it";
    EXPECT_EQ(vault_get(*vault, 1, "notes", "other"), "v");
}

// A save killed before its rename leaves its temporary file; the next start
// removes those older than itself, never a newer one or an item.
TEST_F(VaultStore, StartUpRemovesTemporaryFilesOfKilledSaves) {
    vault_put(*vault, 1, "notes", "k", "v");
    const fs::path old_tmp = area(1, "notes") / "abc.1234.tmp";
    const fs::path new_tmp = area(1, "notes") / "abc.5678.tmp";
    testing::write_file(old_tmp, "partial");
    testing::write_file(new_tmp, "being written");
    // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
    // modification time, which makes the file look old.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};  // 2001
    ASSERT_EQ(::utimensat(AT_FDCWD, old_tmp.c_str(), times, 0), 0);
    // Far in the future, so the file counts as newer than the restart below.
    const struct timespec future[2] = {{0, UTIME_OMIT}, {4'000'000'000, 0}};  // 2096
    ASSERT_EQ(::utimensat(AT_FDCWD, new_tmp.c_str(), future, 0), 0);

    // The removal is part of starting: it must be done when this returns, before any item is
    // touched.
    auto next = restart();
    EXPECT_FALSE(fs::exists(old_tmp));
    EXPECT_TRUE(fs::exists(new_tmp));
    EXPECT_EQ(vault_get(*next, 1, "notes", "k"), "v");
}

}  // namespace
}  // namespace velquor::offline_vault
