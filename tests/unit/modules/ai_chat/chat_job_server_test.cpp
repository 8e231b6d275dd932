// A chat job against a started model server whose port has since been
// taken by another program (the question is never sent there), or that
// died just as the question came.
#include <gtest/gtest.h>

#include "fixtures/http_origin.hpp"
#include "modules/ai_chat/chat_job.hpp"
#include "modules/ai_chat/chat_texts.hpp"
#include "modules/ai_server/server_start.hpp"
#include "unit/modules/ai_server/server_rig.hpp"
#include "util/json/reader.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;

// Runs one chat job "r1" to its end: its closing event and payload.
std::string ask(vt::ServerRig& rig, const std::string& prompt) {
    types::ai::ChatRequest request;
    request.request_id = "r1";
    request.prompt = prompt;
    ai_server::ChatJobSlot::Claim claim = rig.server->chat_slot->claim("r1", false);
    if (!claim.guard) return "no chat slot";
    rig.run(ai_chat::run_chat_job(std::move(request), rig.server, std::make_shared<ai_server::ActiveRequest>(),
                                  std::move(*claim.guard)));
    std::string closing;
    for (const auto& [name, payload] : rig.ai.app.sink->events())
        if (name == "ai:error" || name == "ai:done") closing = name + " " + payload;
    return closing;
}

TEST(ChatJobServer, AQuestionIsNotSentToAPortItsServerNoLongerHolds) {
    vt::ServerRig rig;
    auto fake = rig.install("cpu");
    rig.start();
    ASSERT_TRUE(rig.run(ai_server::ensure_server_ready(rig.server, true)).running);
    // Another listener, not the server process, now stands where the job will look.
    vt::HttpOrigin stranger;
    stranger.route("/apply-template", vt::Route::ok(R"({"prompt":"p"})"));
    std::optional<ai_server::ServerProcess> started = rig.run(rig.server->process.take());
    ASSERT_TRUE(started);
    started->port = stranger.port();
    rig.run(rig.server->process.put(std::move(*started)));

    const std::string closing = ask(rig, "my secret homework");
    EXPECT_EQ(stranger.request_count(), 0u);
    EXPECT_EQ(closing, std::string("ai:error ") + R"({"requestId":"r1","message":")" +
                           std::string(ai_chat::kStoppedResponding) + R"("})");
    // The server was taken down: the next question starts a fresh one.
    EXPECT_FALSE(rig.run(ai_server::reap_exited_server(*rig.server)));
    EXPECT_EQ(rig.states().back(), "stopped:");
}

// The server ends while the job already found it listening: the first
// connection breaks off before any answer, as when nobody listens.
TEST(ChatJobServer, AServerThatDiesAsTheQuestionComesIsStartedOnceMore) {
    vt::ServerRig rig;
    auto fake = rig.install("cpu", {"die_at_template", "exit_once"});
    rig.start();
    ASSERT_TRUE(rig.run(ai_server::ensure_server_ready(rig.server, true)).running);

    const std::string closing = ask(rig, "hello");
    EXPECT_TRUE(closing.starts_with("ai:done ")) << closing;
    EXPECT_NE(closing.find("Hello from the fake model."), std::string::npos) << closing;
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 2u);
}

}  // namespace
