/*
 * Checks where load_or_create_key gets an area's 32-byte key: from the key file, from the
 * credential store, or newly made and saved in one of them. KeyRoads drives a table in which each
 * row sets up the store, the key file and the area's data, runs one load, and compares the key,
 * the failure text, the log and what was written. The KeyFile tests cover the file itself, its
 * permissions and length, and the lock that makes competing instances agree on one key. An
 * in-memory store takes the keyring's place, and its failures must be set before the load runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "modules/offline_keys/key_file.hpp"
#include "modules/offline_keys/key_cell.hpp"
#include "modules/offline_keys/key_loader.hpp"
#include "fixtures/lock_holder.hpp"
#include "fixtures/lock_probe.hpp"
#include "fixtures/lock_wait_limit_for.hpp"
#include "fixtures/returns_within.hpp"
#include "platform/file_lock.hpp"
#include "fixtures/credential_store_memory.hpp"
#include "util/error.hpp"
#include "util/log/capture.hpp"
#include "util/lock_wait.hpp"

namespace velquor::offline_keys {
namespace {

namespace fs = std::filesystem;
using velquor::testing::MemoryCredentialStore;
using testing::TempDir;

// Expected when the store answers that it has no entry although the area already has data or
// folders. A store that cannot be read leads to a refusal or a silent new key instead, without
// this line.
constexpr std::string_view kWarning = "[offline store] encryption key missing; existing data is unreadable";

std::string bytes_of(std::size_t n, char fill) { return std::string(n, fill); }

SecretBytes secret_of(const std::string& s) {
    return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::string text_of(const SecretBytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Just the 32-byte entry is usable; 16 and 33 stand for malformed ones. NoEntry and ReadFails are
// kept apart because they differ once sealed data exists: a definite "no entry" makes a new key
// with a warning, while a failed read refuses, as the right key may still be in the store.
enum class Store { Holds32, Holds16, Holds33, NoEntry, ReadFails };
// The two new-key outcomes differ in where the key is saved: the store is tried first, and the
// file takes the key when the store refuses the write.
enum class Expect { StoreKey, FileKey, NewKeyInStore, NewKeyInFile, Failure };

// Reading and writing fail independently, so a row can have a store that cannot be read but still
// accepts a new key. The failure text is compared whole and stays empty in rows that expect a key.
struct Road {
    const char* name;
    Store store;
    bool store_write_fails;
    std::optional<std::size_t> key_file_length;  // none: no key file
    AreaData data;
    Expect expect;
    std::string failure;  // for Expect::Failure
    bool warning;
};

// Keeps the parameter's bytes out of the test names.
void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

class KeyRoads : public ::testing::TestWithParam<Road> {};

TEST_P(KeyRoads, FollowsTheRoad) {
    const Road& road = GetParam();
    TempDir dir;
    const fs::path app_data = dir / "data";
    // The folder has to exist before a row can place a key file in it. A load into a missing
    // folder is tested separately below.
    fs::create_directories(app_data);
    const fs::path key_file = app_data / kVaultKeyArea.key_file_name;
    // Each source has its own fill byte, 's' for a good store entry, 'x' for a malformed one and
    // 'f' for the file, so the returned key shows where it came from.
    const std::string stored_key = bytes_of(32, 's');
    MemoryCredentialStore store;

    switch (road.store) {
        // The temporary secret lives until the end of this statement, so its span is valid just
        // for the duration of put.
        case Store::Holds32: store.put(kVaultKeyArea.service, kVaultKeyArea.user, secret_of(stored_key).span()); break;
        case Store::Holds16: store.put(kVaultKeyArea.service, kVaultKeyArea.user, secret_of(bytes_of(16, 'x')).span()); break;
        case Store::Holds33: store.put(kVaultKeyArea.service, kVaultKeyArea.user, secret_of(bytes_of(33, 'x')).span()); break;
        case Store::NoEntry: break;
        case Store::ReadFails: store.fail_reads("no session bus"); break;
    }
    if (road.store_write_fails) store.fail_writes("store is locked");
    std::string file_content;
    if (road.key_file_length) {
        file_content = bytes_of(*road.key_file_length, 'f');
        testing::write_file(key_file, file_content);
    }

    // Has to exist before the load, or the warning would be logged without being caught.
    log::LogCapture logs;
    // Stays empty when the load throws, so the checks below can tell a refusal from a key and
    // print the failure text when a key was expected.
    std::optional<SecretBytes> key;
    std::string failure;
    try {
        key = load_or_create_key(app_data, kVaultKeyArea, road.data, store);
    } catch (const Error& e) {
        failure = e.full_text();
    }

    EXPECT_EQ(logs.contains(kWarning), road.warning);
    if (road.warning) {
        EXPECT_EQ(logs.records().front().target, "app_lib::modules::offline_labs");
    }
    // peek still answers after fail_reads. FailureFreshAreaTriesStoreFirst depends on that to find
    // the new key in a store whose ordinary reads fail.
    const auto in_store = store.peek(kVaultKeyArea.service, kVaultKeyArea.user);

    switch (road.expect) {
        case Expect::Failure:
            EXPECT_FALSE(key.has_value());
            EXPECT_EQ(failure, road.failure);
            EXPECT_EQ(store.write_count(), 0u) << "a failed load writes nothing";
            break;
        case Expect::StoreKey:
            ASSERT_TRUE(key) << failure;
            EXPECT_EQ(text_of(*key), stored_key);
            EXPECT_EQ(store.write_count(), 0u);
            break;
        case Expect::FileKey:
            ASSERT_TRUE(key) << failure;
            EXPECT_EQ(text_of(*key), file_content);
            EXPECT_EQ(store.write_count(), 0u) << "a key file key is never copied to the store";
            // When the store began without an entry it must still have none: a key taken from the
            // file stays in the file.
            EXPECT_FALSE(in_store && road.store == Store::NoEntry);
            break;
        case Expect::NewKeyInStore:
            ASSERT_TRUE(key) << failure;
            // The bytes of a new key cannot be known ahead, so the test checks its length and that
            // the saved copy equals the returned one. A key returned but not saved would leave its
            // data unreadable at the next run.
            ASSERT_EQ(key->size(), 32u);
            ASSERT_TRUE(in_store);
            EXPECT_EQ(*in_store, *key);
            break;
        case Expect::NewKeyInFile:
            ASSERT_TRUE(key) << failure;
            ASSERT_EQ(key->size(), 32u);
            // The file holds the 32 raw bytes with no header or encoding, which is why its length
            // alone can decide whether it is usable.
            EXPECT_EQ(testing::read_file(key_file), text_of(*key));
            break;
    }
    // The key file is only ever written on the new-key-in-file road.
    if (road.expect != Expect::NewKeyInFile) {
        // Covers unusable files too: a 31- or 33-byte file is passed over but left as it was, even
        // when a new key goes to the store.
        if (road.key_file_length) {
            EXPECT_EQ(testing::read_file(key_file), file_content);
        } else {
            EXPECT_FALSE(fs::exists(key_file));
        }
    }
}

// The prefix comes from the load and the rest is the store's own message, here the text given to
// fail_reads.
const std::string kUnavailable = "The credential store is unavailable: no session bus";
const std::string kMalformed = "The stored encryption key is malformed";

// Sealed data, nothing at all, and bare folders (the vault's first save).
const AreaData kData{true, true};
const AreaData kEmpty{false, false};
// Folders alone count differently on two roads. When the store has no entry they are enough for
// the warning; when the store cannot be read they do not block a new key, as nothing sealed would
// be lost.
const AreaData kFoldersOnly{true, false};

// The rows fix this order: a 32-byte key file, then the store entry, which fails the load if its
// length is wrong, then a new key. A failed store read stops before the last step if sealed data
// exists. For example, no entry, a 31-byte file and data give a warning and a new key in the
// store. Row names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    LoadOrCreateKey, KeyRoads,
    ::testing::Values(
        // A usable key file is the key whatever the store holds: it was only
        // written when the store failed, and its items must open again.
        Road{"KeyFileWinsOverStoreKey", Store::Holds32, false, 32, kData, Expect::FileKey, "", false},
        Road{"StoreKeyWithoutFile", Store::Holds32, false, std::nullopt, kEmpty, Expect::StoreKey, "", false},
        Road{"StoreKeyWithShortFile", Store::Holds32, false, 31, kData, Expect::StoreKey, "", false},
        Road{"Short16IsMalformed", Store::Holds16, false, std::nullopt, kEmpty, Expect::Failure, kMalformed, false},
        Road{"KeyFileWinsOverMalformedStoreKey", Store::Holds16, false, 32, kData, Expect::FileKey, "", false},
        Road{"Long33IsMalformed", Store::Holds33, false, std::nullopt, kData, Expect::Failure, kMalformed, false},
        Road{"NoEntryUsesKeyFile", Store::NoEntry, false, 32, kData, Expect::FileKey, "", false},
        Road{"NoEntryFreshAreaMakesStoreKey", Store::NoEntry, false, std::nullopt, kEmpty, Expect::NewKeyInStore,
             "", false},
        Road{"NoEntryWithDataWarnsAndLeavesShortFile", Store::NoEntry, false, 31, kData, Expect::NewKeyInStore,
             "", true},
        Road{"NoEntryWithFoldersOnlyWarns", Store::NoEntry, false, std::nullopt, kFoldersOnly,
             Expect::NewKeyInStore, "", true},
        Road{"NoEntryStoreRefusesWriteGoesToFile", Store::NoEntry, true, std::nullopt, kEmpty,
             Expect::NewKeyInFile, "", false},
        Road{"FailureUsesKeyFile", Store::ReadFails, false, 32, kData, Expect::FileKey, "", false},
        Road{"FailureWithDataRefuses", Store::ReadFails, false, std::nullopt, kData, Expect::Failure, kUnavailable,
             false},
        Road{"FailureWithDataAndShortFileRefuses", Store::ReadFails, false, 33, kData, Expect::Failure,
             kUnavailable, false},
        Road{"FailureWithFoldersOnlyMakesAKeySilently", Store::ReadFails, true, std::nullopt, kFoldersOnly,
             Expect::NewKeyInFile, "", false},
        Road{"FailureFreshAreaTriesStoreFirst", Store::ReadFails, false, std::nullopt, kEmpty,
             Expect::NewKeyInStore, "", false},
        Road{"FailureEverywhereFreshAreaUsesFile", Store::ReadFails, true, std::nullopt, kEmpty,
             Expect::NewKeyInFile, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyFile, NewKeyFileIsPrivateAndReadAtTheNextRun) {
    TempDir dir;
    const fs::path app_data = dir / "missing" / "data";  // folders made on the way
    MemoryCredentialStore store;
    // With both directions failing, the key file is the one place left for the new key.
    store.fail_reads("no bus");
    store.fail_writes("no bus");

    SecretBytes first = load_or_create_key(app_data, kLabsKeyArea, AreaData{}, store);
    const fs::path key_file = app_data / ".offline_labs.key";

    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type: 0600 lets the owner alone read
    // and write the key, and 0700 does the same for the folder made on the way.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(app_data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::file_size(key_file), 32u);

    // Next run: the store still fails, and now the area holds data.
    SecretBytes second = load_or_create_key(app_data, kLabsKeyArea, AreaData{true, true}, store);
    // A failed store read with data present is refused when no key file is usable, so getting the
    // same key again proves that the second load read the file.
    EXPECT_EQ(first, second);
}

TEST(KeyFile, ReplacedFileBecomesOwnerOnly) {
    TempDir dir;
    const fs::path file = dir / "k.key";
    testing::write_file(file, "short");
    // Set explicitly so that the file starts out readable by others whatever the umask is. Writing
    // into it must not keep that mode.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const std::string key(32, 'k');
    write_key_file(file, std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testing::read_file(file), key);
}

// read_key_file gives an empty result, not an exception, for a missing path, a folder and a wrong
// length. The lengths include both neighbours of 32, so a check for "at least 32" or "at most 32"
// would be caught.
TEST(KeyFile, AnythingButExactly32BytesIsAbsent) {
    TempDir dir;
    EXPECT_FALSE(read_key_file(dir / "none"));
    EXPECT_FALSE(read_key_file(dir.path()));  // a folder
    for (std::size_t n : {0u, 31u, 33u, 4096u}) {
        testing::write_file(dir / "k", std::string(n, 'a'));
        EXPECT_FALSE(read_key_file(dir / "k")) << n;
    }
    testing::write_file(dir / "k", std::string(32, 'a'));
    EXPECT_TRUE(read_key_file(dir / "k"));
}

// A store whose writes wait until the test lets them through.
class HeldWrites final : public platform::CredentialStore {
public:
    platform::CredentialRead read(std::string_view service, std::string_view user) override {
        return memory.read(service, user);
    }
    platform::CredentialWrite write(std::string_view service, std::string_view user,
                                    std::span<const std::uint8_t> secret) override {
        // Counted before waiting, so the test can see that a writer has arrived while it is still
        // held.
        ++writes_started;
        // Returns at once if the flag is already true, so writes that start after open are not
        // held.
        let_through.wait(false);
        return memory.write(service, user, secret);
    }
    MemoryCredentialStore memory;
    std::atomic<int> writes_started{0};
    std::atomic<bool> let_through{false};

    // The flag must change before the wake-up: a waiter that wakes and still sees false goes back
    // to waiting. Further calls change nothing.
    void open() {
        let_through = true;
        let_through.notify_all();
    }
};

// Lets held writes through when a failed assertion leaves the test early.
struct OpenOnExit {
    // Held by reference, so the store has to be declared before the guard and outlive it.
    HeldWrites& store;
    ~OpenOnExit() { store.open(); }
};

// Two instances on one folder that both find no key: the second waits while
// the first makes one, then takes it, never making a key that replaces it.
// When the keyring refuses the key, the first writes the key file under the
// lock, and the second, having looked before it waited, looks again: a key
// of its own would replace the file, and what the first sealed would no
// longer open.
TEST(KeyFile, TwoInstancesMakingTheKeyAtOnceMakeOne) {
    for (const bool keyring_refuses : {false, true}) {
        SCOPED_TRACE(keyring_refuses ? "the keyring refuses the key" : "the keyring takes the key");
        TempDir dir;
        HeldWrites store;
        // Set on the inner store, so a write still waits first and is refused after the gate
        // opens. Until then no key file can appear.
        if (keyring_refuses) store.memory.fail_writes("store is locked");
        const fs::path key_file = dir / ".placement_offline.key";
        const fs::path lock_file = platform::lock_file_beside(key_file);

        // The async policy is needed: a deferred task would not start before get, and the wait for
        // the first write would run out.
        auto first = std::async(std::launch::async,
                                [&] { return load_or_create_key(dir.path(), kVaultKeyArea, AreaData{}, store); });
        // Locals are destroyed in reverse order, and a future from std::async waits for its task
        // in its destructor. Declared after first, the guard opens the gate before that wait;
        // otherwise a failed assertion would hang the test.
        const OpenOnExit open_on_exit{store};
        ASSERT_TRUE(velquor::testing::eventually([&] { return store.writes_started == 1; }));
        ASSERT_TRUE(fs::exists(lock_file));
        EXPECT_FALSE(velquor::testing::lock_file_free(lock_file)) << "the key is made under the lock";

        // Read before the second instance starts, so a higher count later means that the second
        // one has begun to wait.
        const std::uint64_t waits = lock_waits_begun();
        auto second = std::async(std::launch::async,
                                 [&] { return load_or_create_key(dir.path(), kVaultKeyArea, AreaData{}, store); });
        // The guard above would run too late for second, whose destructor comes first and waits
        // for a lock that the held write keeps taken. This one opens the gate before that.
        const OpenOnExit open_before_the_second_is_awaited{store};
        // The second has found no key and waits for the lock.
        ASSERT_TRUE(velquor::testing::eventually([&] { return lock_waits_begun() > waits; }));
        EXPECT_FALSE(fs::exists(key_file));
        store.open();

        const SecretBytes made = first.get();
        EXPECT_EQ(second.get(), made);
        // One write in total, in both rounds: the second instance found the first one's key in the
        // store or in the file and did not try to save another.
        EXPECT_EQ(store.writes_started, 1) << "the second instance made a key of its own";
        if (keyring_refuses) {
            EXPECT_EQ(testing::read_file(key_file), text_of(made));
        } else {
            EXPECT_EQ(store.memory.peek(kVaultKeyArea.service, kVaultKeyArea.user), made);
            EXPECT_FALSE(fs::exists(key_file));
        }
    }
}

// Another instance holds an area's creation lock past the bound (stopped
// while it makes the key): the load fails with the busy text and makes
// nothing, and the area's cell keeps no failure, so the next ask, once the
// holder is gone, makes the key.
TEST(KeyFile, ACreationLockHeldPastTheBoundFailsOnlyThatAsk) {
    // Cuts the wait for a lock to 50 ms so that the busy failure comes quickly.
    const testing::LockWaitLimitFor short_waits(std::chrono::milliseconds(50));
    for (const KeyArea* area : {&kLabsKeyArea, &kVaultKeyArea}) {
        SCOPED_TRACE(area->key_file_name);
        TempDir dir;
        MemoryCredentialStore store;
        const fs::path key_file = dir / std::string(area->key_file_name);
        // Kept in an optional so that the lock can be given up by reset in the middle of the
        // round, before the second ask.
        std::optional<testing::LockHolder> other(std::in_place, platform::lock_file_beside(key_file),
                                                 testing::LockHolder::Frozen);
        auto cell = std::make_shared<KeyCell>(
            [&] { return load_or_create_key(dir.path(), *area, AreaData{}, store); });
        const auto text = testing::returns_within([cell]() -> std::string {
            try {
                (void)cell->cipher();
                // The busy failure has its own catch ahead of the general one, and the other
                // results carry different text, so just a LockBusy can match kLockBusyText.
                return "no failure";
            } catch (const LockBusy& e) {
                return e.context();
            } catch (const Error& e) {
                return "not the busy failure: " + e.context();
            }
        });
        ASSERT_TRUE(text) << "the wait was not bounded";
        EXPECT_EQ(*text, kLockBusyText);
        EXPECT_FALSE(store.peek(area->service, area->user).has_value()) << "a key was made without the lock";
        // Other load failures stay in the cell for good. A busy lock must not, because it passes
        // once the holder is gone.
        EXPECT_FALSE(cell->filled());
        other.reset();
        // The same cell is asked again, so success here means that it ran its loader a second
        // time.
        EXPECT_NO_THROW((void)cell->cipher());
        EXPECT_TRUE(store.peek(area->service, area->user).has_value());
    }
}

TEST(KeyFile, KeyStoredNowhereNamesTheArea) {
    TempDir dir;
    // A path through a regular file fails with "Not a directory", so the key file cannot be made;
    // the store refuses the write as well, which leaves the new key without a home.
    const fs::path blocker = dir / "file";
    testing::write_file(blocker, "x");  // the data folder path runs through a file
    MemoryCredentialStore store;
    store.fail_writes("locked");

    for (const KeyArea* area : {&kLabsKeyArea, &kVaultKeyArea}) {
        try {
            load_or_create_key(blocker / "data", *area, AreaData{}, store);
            FAIL() << "expected a failure";
        } catch (const Error& e) {
            // The message is the area's own text followed directly by the system error, so that
            // text must end in its own separator, as the labs one does with ": ".
            EXPECT_EQ(e.full_text(), std::string(area->cannot_store_text) + "Not a directory (os error 20)");
        }
    }
    EXPECT_EQ(std::string(kLabsKeyArea.cannot_store_text), "Could not store the labs key: ");
}

}  // namespace
}  // namespace velquor::offline_keys
