// The cancel registry of chat questions: by id, a repeated id, and cancels
// that come before a question is registered or after it was forgotten.
#include "modules/ai_server/chat_requests.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using velquor::ai_server::ActiveRequest;
using velquor::ai_server::ChatRequests;

std::shared_ptr<ActiveRequest> question() { return std::make_shared<ActiveRequest>(); }

TEST(ChatRequests, CancelTripsOnlyTheQuestionUnderThatIdAndKeepsItRegistered) {
    ChatRequests requests;
    auto a = question(), b = question();
    EXPECT_EQ(requests.add("a", a), nullptr);
    EXPECT_EQ(requests.add("b", b), nullptr);
    requests.cancel("a");
    requests.cancel("a");
    requests.cancel("nope");
    EXPECT_TRUE(a->cancelled());
    EXPECT_FALSE(b->cancelled());
    EXPECT_EQ(requests.size(), 2u);  // its job forgets it, not the cancel
    requests.cancel_all();
    EXPECT_TRUE(b->cancelled());
    EXPECT_EQ(requests.size(), 2u);
}

TEST(ChatRequests, ACancelBeforeTheQuestionIsRegisteredOrAfterItIsForgottenReachesNothing) {
    ChatRequests requests;
    requests.cancel("r1");
    auto early = question();
    requests.add("r1", early);
    EXPECT_FALSE(early->cancelled());

    requests.forget("r1", early);
    EXPECT_EQ(requests.size(), 0u);
    requests.cancel("r1");
    requests.cancel_all();
    EXPECT_FALSE(early->cancelled());
}

TEST(ChatRequests, ARepeatedIdHandsBackTheEarlierQuestionAndForgetPutsItBack) {
    ChatRequests requests;
    auto first = question(), second = question();
    requests.add("r1", first);
    const auto previous = requests.add("r1", second);
    EXPECT_EQ(previous, first);
    requests.cancel("r1");
    EXPECT_TRUE(second->cancelled());
    EXPECT_FALSE(first->cancelled());

    // The refused repeat gives the id back: the first stays cancellable.
    requests.forget("r1", second, previous);
    requests.cancel("r1");
    EXPECT_TRUE(first->cancelled());
    EXPECT_EQ(requests.size(), 1u);
}

TEST(ChatRequests, ForgetLeavesAQuestionRegisteredSinceUnderTheSameId) {
    ChatRequests requests;
    auto old = question(), newer = question();
    requests.add("r1", old);
    requests.add("r1", newer);
    requests.forget("r1", old);  // the old job ends after the new one took the id
    requests.forget("nope", old);
    EXPECT_EQ(requests.size(), 1u);
    requests.cancel("r1");
    EXPECT_TRUE(newer->cancelled());
    EXPECT_FALSE(old->cancelled());
}

}  // namespace
