// The libsecret store against a real keyring on a private bus.
#include <gtest/gtest.h>

#include <array>

#include "fixtures/private_keyring.hpp"
#include "platform/credential_store.hpp"

namespace velquor::platform {
namespace {

using Outcome = CredentialRead::Outcome;

// One test: the keyring is per process and locking it cannot be undone here.
TEST(SecretServiceStore, UnlockedGivesTheSecretAbsentNoEntryLockedFailure) {
    std::string why;
    auto* keyring = testing::PrivateKeyring::shared(why);
    if (keyring == nullptr) GTEST_SKIP() << why;
    auto store = make_system_credential_store();

    const std::array<std::uint8_t, 5> secret{0x00, 0xff, 0x7f, 0x00, 0x01};
    EXPECT_EQ(store->read("app.velquor.desk.test", "key").outcome, Outcome::NoEntry);
    ASSERT_TRUE(store->write("app.velquor.desk.test", "key", secret).ok);
    auto read = store->read("app.velquor.desk.test", "key");
    ASSERT_EQ(read.outcome, Outcome::Secret) << read.failure;
    EXPECT_EQ(read.secret, SecretBytes(secret));  // raw bytes, zeros kept
    EXPECT_EQ(store->read("app.velquor.desk.test", "other").outcome, Outcome::NoEntry);

    const std::array<std::uint8_t, 2> replacement{9, 9};
    ASSERT_TRUE(store->write("app.velquor.desk.test", "key", replacement).ok);
    EXPECT_EQ(store->read("app.velquor.desk.test", "key").secret, SecretBytes(replacement));

    keyring->lock_default_collection();
    // The unlock prompt is dismissed (no prompter on the bus): a failure,
    // both for the stored entry and for one that may be hidden.
    read = store->read("app.velquor.desk.test", "key");
    EXPECT_EQ(read.outcome, Outcome::Failure);
    EXPECT_EQ(read.failure, "the keyring is locked");
    EXPECT_EQ(store->read("app.velquor.desk.test", "other").outcome, Outcome::Failure);
    auto write = store->write("app.velquor.desk.test", "key", secret);
    EXPECT_FALSE(write.ok);
    EXPECT_FALSE(write.failure.empty());
}

}  // namespace
}  // namespace velquor::platform
