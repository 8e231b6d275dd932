// The one-chat-job slot: one claim wins however many race, a question may
// push only a background job aside, a guard releases once, and a release
// wakes whoever took a ticket before it; an admission pushes a background
// job aside and waits for it, and gives up when it does not stop.
#include "modules/ai_server/chat_job_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/run_within.hpp"
#include "runtime/runtime.hpp"
#include "runtime/with_timeout.hpp"
#include "util/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using velquor::Deadline;
using velquor::ManualClock;
using velquor::ai_server::ChatJobSlot;
namespace rt_ = velquor::runtime;

TEST(ChatJobSlot, OfManyConcurrentClaimsExactlyOneWinsUntilItReleases) {
    auto slot = std::make_shared<ChatJobSlot>();
    for (int round = 0; round < 10; ++round) {
        constexpr int kClaimers = 8;
        std::atomic<int> ready{0};
        std::vector<std::optional<ChatJobSlot::Claim>> claims(kClaimers);
        std::vector<std::thread> threads;
        for (int i = 0; i < kClaimers; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kClaimers) std::this_thread::yield();
                claims[i].emplace(slot->claim("r" + std::to_string(i), false));
            });
        }
        for (auto& t : threads) t.join();
        int winners = 0;
        for (auto& c : claims) {
            ASSERT_TRUE(c);
            if (c->guard) ++winners;
            EXPECT_FALSE(c->displaceable);  // a question never pushes a question aside
        }
        ASSERT_EQ(winners, 1) << round;
        EXPECT_TRUE(slot->busy());
        claims.clear();  // the winner's guard goes with its claim
        EXPECT_FALSE(slot->busy());
    }
}

TEST(ChatJobSlot, OnlyAQuestionIsToldWhichBackgroundJobItMayDisplace) {
    struct Case {
        bool holder_background;
        bool claim_background;
        bool displaceable;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        auto slot = std::make_shared<ChatJobSlot>();
        ChatJobSlot::Claim holder = slot->claim("held", c.holder_background);
        ASSERT_TRUE(holder.guard);
        ChatJobSlot::Claim other = slot->claim("new", c.claim_background);
        EXPECT_FALSE(other.guard);
        EXPECT_EQ(other.displaceable.has_value(), c.displaceable) << c.holder_background << c.claim_background;
        if (c.displaceable) {
            EXPECT_EQ(*other.displaceable, "held");
        }
    }
}

TEST(ChatJobSlot, AGuardReleasesOnceSoAMovedOrSpentOneNeverFreesALaterJob) {
    auto slot = std::make_shared<ChatJobSlot>();
    auto first = slot->claim("a", false);
    ASSERT_TRUE(first.guard);
    {
        auto moved = std::move(*first.guard);
        first.guard.reset();  // the moved-from guard holds nothing
        EXPECT_TRUE(slot->busy());
        moved.release();
        EXPECT_FALSE(slot->busy());
        auto second = slot->claim("b", false);
        ASSERT_TRUE(second.guard);
        moved.release();  // spent: the slot stays with "b"
        EXPECT_TRUE(slot->busy());
        EXPECT_FALSE(slot->claim("c", false).guard);
    }
    EXPECT_FALSE(slot->busy());
    EXPECT_TRUE(slot->claim("d", false).guard);
}

TEST(ChatJobSlot, AReleaseWakesAWaiterWhoseTicketCameFirst) {
    rt_::Runtime rt;
    auto slot = std::make_shared<ChatJobSlot>();
    auto holder = slot->claim("a", true);
    ASSERT_TRUE(holder.guard);

    // Released between the refused claim and the wait: not lost.
    auto ticket = slot->listen();
    EXPECT_FALSE(slot->claim("b", false).guard);
    holder.guard->release();
    EXPECT_TRUE(rt.block_on_for(slot->released(ticket), 5s));

    // Released while waiting: woken.
    auto again = slot->claim("c", true);
    ASSERT_TRUE(again.guard);
    auto later = slot->listen();
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        again.guard->release();
    });
    EXPECT_TRUE(rt.block_on_for(slot->released(later), 5s));
    releaser.join();

    // Nothing released: the wait goes on.
    auto held = slot->claim("d", false);
    EXPECT_EQ(rt.block_on_for(rt_::with_timeout(slot->released(slot->listen()), 30ms), 60s), std::optional<bool>(false));
}

TEST(ChatJobSlot, AnAdmissionWaitsForTheBackgroundJobItDisplacesAndOnlyForThat) {
    rt_::Runtime rt;
    struct Case {
        bool holder_background;
        bool holder_stops;      // the displace call ends the holder's job
        bool admitted;
        bool displaced;         // the displace call was made, for "held"
        bool reported_stuck;    // the admission names "held" as not stopped
    } cases[] = {
        {true, true, true, true, false},
        {true, false, false, true, true},
        {false, true, false, false, false},
    };
    for (const auto& c : cases) {
        auto slot = std::make_shared<ChatJobSlot>();
        ChatJobSlot::Claim holder = slot->claim("held", c.holder_background);
        ASSERT_TRUE(holder.guard);
        std::vector<std::string> displaced;
        auto displace = [&](const std::string& id) -> rt_::Task<void> {
            displaced.push_back(id);
            if (c.holder_stops) holder.guard->release();
            co_return;
        };
        // A holder that never stops is given no time, so nothing here waits on the clock.
        const auto wait = c.holder_stops ? std::chrono::milliseconds(60s) : std::chrono::milliseconds(0);
        ManualClock clock;
        ChatJobSlot::Admission in =
            velquor::testing::run_within(rt, slot->admit("q", false, Deadline::in(clock, wait), displace));
        EXPECT_EQ(in.guard.has_value(), c.admitted) << c.holder_background << c.holder_stops;
        EXPECT_EQ(displaced, c.displaced ? std::vector<std::string>{"held"} : std::vector<std::string>{});
        EXPECT_EQ(in.not_stopped, c.reported_stuck ? std::optional<std::string>("held") : std::nullopt);
        if (c.admitted) {
            EXPECT_TRUE(slot->busy());
            in.guard.reset();
            EXPECT_FALSE(slot->busy());
        }
    }
}

// The wait for a displaced job is measured on the clock given: it ends when
// that clock passes it, and not before, however long it takes in real time.
TEST(ChatJobSlot, TheWaitForADisplacedJobEndsOnItsClock) {
    rt_::Runtime rt;
    ManualClock clock(0, 1000);
    auto slot = std::make_shared<ChatJobSlot>();
    ChatJobSlot::Claim holder = slot->claim("held", true);
    ASSERT_TRUE(holder.guard);
    auto displace = [](const std::string&) -> rt_::Task<void> { co_return; };
    std::optional<ChatJobSlot::Admission> in;
    // A wait that does not end on its clock ends here, and leaves `in` empty.
    std::thread admitting([&] {
        auto ended = rt.block_on_for(slot->admit("q", false, Deadline::in(clock, 5s), displace), 60s);
        if (ended) in.emplace(std::move(*ended));
    });
    ASSERT_TRUE(clock.wait_for_watches(1));
    clock.advance_ms(4999);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(clock.watch_count(), 1u) << "the wait ended before its clock passed it";
    clock.advance_ms(1);
    admitting.join();
    ASSERT_TRUE(in) << "the wait did not end once its clock passed it";
    EXPECT_FALSE(in->guard);
    EXPECT_EQ(in->not_stopped, std::optional<std::string>("held"));
}

}  // namespace
