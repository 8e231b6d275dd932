// The vault's key cell: when it loads, what counts as existing data, and how
// its failures reach every operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/error_of.hpp"
#include "fixtures/private_keyring.hpp"
#include "unit/modules/offline_vault/vault_test_support.hpp"
#include "util/log/capture.hpp"

namespace velquor::offline_vault {
namespace {

namespace fs = std::filesystem;
using velquor::testing::MemoryCredentialStore;
using namespace vault_test;
using testing::error_of;

struct Machine : VaultMachine {
    fs::path key_file() const { return dir / ".placement_offline.key"; }
    fs::path vault_dir() const { return dir / "placement_offline" / "vault"; }
};

TEST(VaultKey, WorkingStoreGetsTheKeyAndNoFileIsMade) {
    Machine m;
    vault_put(*m.start(), 1, "notes", "k", "v");
    auto secret = m.store->peek(kService, kUser);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->size(), 32u);
    EXPECT_FALSE(fs::exists(m.key_file()));
    EXPECT_EQ(vault_get(*m.start(), 1, "notes", "k"), "v");
}

// The first save on a machine without a credential store creates the user's
// folders before the key is needed; those empty folders must not count as
// data, or every save would fail with "The credential store is unavailable".
TEST(VaultKey, FirstSaveWithoutAnyStoreUsesAKeyFile) {
    Machine m;
    m.store->fail_reads("Cannot autolaunch D-Bus without X11 $DISPLAY");
    m.store->fail_writes("Cannot autolaunch D-Bus without X11 $DISPLAY");

    auto vault = m.start();
    ASSERT_NO_THROW(vault_put(*vault, 1, "notes", "k", "v"));
    EXPECT_EQ(fs::file_size(m.key_file()), 32u);
    EXPECT_EQ(vault_get(*vault, 1, "notes", "k"), "v");

    // Next run: the store still fails, the key file carries the key.
    EXPECT_EQ(vault_get(*m.start(), 1, "notes", "k"), "v");
}

TEST(VaultKey, EmptyFoldersLeftFromEarlierRunsAreNoData) {
    Machine m;
    fs::create_directories(m.vault_dir() / "3" / "notes");
    fs::create_directories(m.vault_dir() / "4");
    m.store->fail_reads("no bus");
    m.store->fail_writes("no bus");
    EXPECT_NO_THROW(vault_put(*m.start(), 1, "notes", "k", "v"));
    EXPECT_TRUE(fs::exists(m.key_file()));
}

// The store holds K1 but the vault only folders; the store fails once, so
// the first save seals with a new key-file key. When the store answers K1
// again at the next start, that item must still open.
TEST(VaultKey, AnItemSealedWhileTheStoreFailedOpensAfterItHeals) {
    Machine m;
    const std::vector<std::uint8_t> k1(32, 0x4b);
    m.store->put(kService, kUser, k1);
    fs::create_directories(m.vault_dir() / "1" / "notes");
    m.store->fail_reads("no bus");
    m.store->fail_writes("no bus");
    vault_put(*m.start(), 1, "notes", "k", "v");
    ASSERT_TRUE(fs::exists(m.key_file()));

    m.store->heal();
    auto vault = m.start();
    EXPECT_EQ(vault_get(*vault, 1, "notes", "k"), "v");
    EXPECT_EQ(vault_list(*vault, 1, "notes"), std::vector<std::string>{"k"});
    EXPECT_EQ(*m.store->peek(kService, kUser), SecretBytes(k1)) << "the store's key is left as it was";
}

TEST(VaultKey, LostKeyWithOnlyFoldersIsWarnedOf) {
    Machine m;
    fs::create_directories(m.vault_dir() / "3" / "notes");
    log::LogCapture logs;
    vault_put(*m.start(), 1, "notes", "k", "v");
    EXPECT_TRUE(logs.contains("[offline store] encryption key missing; existing data is unreadable"));
    EXPECT_TRUE(m.store->peek(kService, kUser));
}

TEST(VaultKey, StoreFailureWithSealedItemsAndNoKeyFileRefusesEverything) {
    Machine m;
    {
        auto first = m.start();
        vault_put(*first, 1, "notes", "k", "v");
        vault_put(*first, 1, "notes", "k2", "v");
    }
    m.store->fail_reads("no bus");  // the key lived in the store, which is now gone

    auto vault = m.start();
    const std::string unavailable = "The credential store is unavailable: no bus";
    EXPECT_EQ(error_of([&] { vault_put(*vault, 1, "notes", "new", "v"); }), unavailable);
    EXPECT_EQ(error_of([&] { vault_get(*vault, 1, "notes", "k"); }), unavailable);
    EXPECT_EQ(vault_get(*vault, 1, "notes", "never"), std::nullopt) << "a missing item needs no key";

    EXPECT_EQ(error_of([&] { vault_list(*vault, 1, "notes"); }), unavailable) << "not an empty namespace";
    EXPECT_EQ(error_of([&] { vault_put(*vault, 1, "notes", "new", "v"); }), unavailable) << "kept until restart";

    EXPECT_FALSE(fs::exists(m.key_file())) << "nothing is written";
    EXPECT_EQ(m.store->write_count(), 1u) << "only the first run's key";
    EXPECT_EQ(m.store->read_count(), 2u) << "one load per run";

    m.store->heal();
    EXPECT_EQ(vault_get(*m.start(), 1, "notes", "k"), "v") << "the next start tries again";
}

TEST(VaultKey, LostStoreEntryWithDataWarnsAndMakesANewKey) {
    Machine m;
    vault_put(*m.start(), 1, "notes", "k", "v");
    auto store = std::make_shared<MemoryCredentialStore>();  // the entry is gone, the data stays

    log::LogCapture logs;
    auto vault = init_offline_vault(m.dir.path(), store);
    EXPECT_EQ(error_of([&] { vault_get(*vault, 1, "notes", "k"); }), "Offline data on this computer can't be read.");
    EXPECT_TRUE(logs.contains("[offline store] encryption key missing; existing data is unreadable"));
    EXPECT_TRUE(store->peek(kService, kUser));
    vault_put(*vault, 1, "notes", "k", "again");
    EXPECT_EQ(vault_get(*vault, 1, "notes", "k"), "again");
}

TEST(VaultKey, MalformedStoredKeyFailsSealAndOpenOnly) {
    Machine m;
    const std::vector<std::uint8_t> short_key(16, 1);
    m.store->put(kService, kUser, short_key);
    auto vault = m.start();
    EXPECT_EQ(error_of([&] { vault_put(*vault, 1, "notes", "k", "v"); }), "The stored encryption key is malformed");
    EXPECT_EQ(vault_get(*vault, 1, "notes", "k"), std::nullopt);
    vault_delete(*vault, 1, "notes", "k");
    EXPECT_FALSE(fs::exists(m.key_file()));
}

// A restart before the user unlocks the keyring: the key is still in the
// locked collection, so nothing may be sealed with a new one.
TEST(VaultKey, LockedKeyringRefusesAndWritesNothing) {
    std::string why;
    auto* keyring = velquor::testing::PrivateKeyring::shared(why);
    if (keyring == nullptr) GTEST_SKIP() << why;
    velquor::testing::TempDir dir;
    auto store = platform::make_system_credential_store();
    vault_put(*init_offline_vault(dir.path(), store), 1, "notes", "k", "v");
    ASSERT_EQ(vault_get(*init_offline_vault(dir.path(), store), 1, "notes", "k"), "v");

    keyring->lock_default_collection();
    auto vault = init_offline_vault(dir.path(), store);
    const std::string unavailable = "The credential store is unavailable: the keyring is locked";
    EXPECT_EQ(error_of([&] { vault_put(*vault, 1, "notes", "new", "v"); }), unavailable);
    EXPECT_EQ(error_of([&] { vault_list(*vault, 1, "notes"); }), unavailable);
    EXPECT_EQ(error_of([&] { vault_get(*vault, 1, "notes", "k"); }), unavailable);
    EXPECT_FALSE(fs::exists(dir / ".placement_offline.key"));
    EXPECT_EQ(vault_get(*vault, 1, "notes", "new"), std::nullopt) << "nothing was saved";
}

}  // namespace
}  // namespace velquor::offline_vault
