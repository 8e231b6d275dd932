/*
 * Exercises two credential stores through the same read and write calls: the in-memory one used as
 * a fixture, and the system's own without a session bus. A read ends in a secret, in no entry or
 * in a failure with a text, and the last two are kept apart throughout. The memory store can be
 * filled directly with put, made to fail and healed, and inspected through peek and its counters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <thread>
#include <vector>

#include "platform/credential_store.hpp"
#include "fixtures/credential_store_memory.hpp"

namespace velquor::platform {
namespace {

using Outcome = CredentialRead::Outcome;
using velquor::testing::MemoryCredentialStore;

// Zero bytes at both ends catch a store that handles the secret as C text, which would end at the
// very first byte.
const std::array<std::uint8_t, 4> kSecret{0x00, 0xff, 0x10, 0x00};

TEST(MemoryCredentialStore, KeepsEntriesApartByServiceAndUser) {
    MemoryCredentialStore store;
    EXPECT_EQ(store.read("svc", "u").outcome, Outcome::NoEntry);

    ASSERT_TRUE(store.write("svc", "u", kSecret).ok);
    auto read = store.read("svc", "u");
    ASSERT_EQ(read.outcome, Outcome::Secret);
    EXPECT_EQ(read.secret, SecretBytes(kSecret));  // raw bytes, zeros included

    EXPECT_EQ(store.read("svc", "other").outcome, Outcome::NoEntry);
    EXPECT_EQ(store.read("other", "u").outcome, Outcome::NoEntry);

    // The replacement is shorter than the first secret, so bytes left over from the old four would
    // make the comparison fail.
    const std::array<std::uint8_t, 1> replacement{7};
    ASSERT_TRUE(store.write("svc", "u", replacement).ok);
    EXPECT_EQ(store.read("svc", "u").secret, SecretBytes(replacement));
}

TEST(MemoryCredentialStore, ForcedFailuresWinOverEntriesUntilHealed) {
    MemoryCredentialStore store;
    // put does not count as a write, so the write count of 1 further down comes from the failed
    // write alone.
    store.put("svc", "u", kSecret);
    store.fail_reads("bus is gone");
    store.fail_writes("locked");

    auto read = store.read("svc", "u");
    EXPECT_EQ(read.outcome, Outcome::Failure);
    EXPECT_EQ(read.failure, "bus is gone");

    const std::array<std::uint8_t, 1> other{1};
    auto write = store.write("svc", "u", other);
    EXPECT_FALSE(write.ok);
    EXPECT_EQ(write.failure, "locked");
    EXPECT_EQ(*store.peek("svc", "u"), SecretBytes(kSecret));  // the failed write stored nothing
    // Failed calls are counted too, while the peek just above is not counted as a read.
    EXPECT_EQ(store.read_count(), 1u);
    EXPECT_EQ(store.write_count(), 1u);

    store.heal();
    EXPECT_EQ(store.read("svc", "u").outcome, Outcome::Secret);
}

TEST(MemoryCredentialStore, UsableFromSeveralThreads) {
    MemoryCredentialStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // store is shared on purpose.
        threads.emplace_back([&store, t] {
            const std::array<std::uint8_t, 1> b{static_cast<std::uint8_t>(t)};
            for (int i = 0; i < 200; ++i) {
                store.write("svc", std::to_string(t), b);
                store.read("svc", std::to_string(t));
            }
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads times 200 writes make 1600, and updates lost between threads would leave the count
    // lower.
    EXPECT_EQ(store.write_count(), 1600u);
    EXPECT_EQ(store.read(std::string("svc"), "3").secret.data()[0], 3);
}

// With no reachable session bus the Secret Service store must report a
// failure (not "no entry"), so the key-file fallback takes over.
TEST(SystemCredentialStore, WithoutSessionBusReportsFailure) {
    // The address names a socket that does not exist. It is set before the store is made, so that
    // it applies whenever the store connects.
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velquor-test-bus", 1), 0);
    auto store = make_system_credential_store();

    auto read = store->read("app.velquor.desk.test", "nobody");
    EXPECT_EQ(read.outcome, Outcome::Failure);
    EXPECT_FALSE(read.failure.empty());

    auto write = store->write("app.velquor.desk.test", "nobody", kSecret);
    EXPECT_FALSE(write.ok);
    EXPECT_FALSE(write.failure.empty());
}

}  // namespace
}  // namespace velquor::platform
