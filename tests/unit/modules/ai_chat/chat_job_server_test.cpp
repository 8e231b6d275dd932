// A chat job against a started model server whose port has since been
// taken by another program (the question is never sent there), that died
// just as the question came, or that dies at every question.
#include <gtest/gtest.h>

#include <signal.h>

#include "fixtures/http_origin.hpp"
#include "fixtures/socket_lookup_faults.hpp"
#include "modules/ai_chat/chat_job.hpp"
#include "modules/ai_chat/chat_texts.hpp"
#include "modules/ai_server/port_owner.hpp"
#include "modules/ai_server/server_start.hpp"
#include "unit/modules/ai_server/server_rig.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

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

// The question finds a stranger where its server should be: nothing goes
// there, and a new server (on a port of its own) answers.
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
    EXPECT_TRUE(closing.starts_with("ai:done ")) << closing;
    EXPECT_NE(closing.find("Hello from the fake model."), std::string::npos) << closing;
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 2u);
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

// The server answers the template and dies, and another process (not ours,
// in a session of its own) takes its port before the completion goes out:
// the key and the prompt never reach it, and the learner is told.
TEST(ChatJobServer, AStrangerOnTheDeadServersPortHearsNeitherKeyNorQuestion) {
    vt::ServerRig rig;
    auto fake = rig.install("cpu", {"die_after_template", "impostor_s=20"});
    rig.start();
    ASSERT_TRUE(rig.run(ai_server::ensure_server_ready(rig.server, true)).running);

    const std::string closing = ask(rig, "my secret homework");
    const auto heirs = vt::fake_records(fake.record, "heir");
    ASSERT_EQ(heirs.size(), 1u) << "the heir never took the port";
    ::kill(static_cast<pid_t>(heirs[0].find("pid")->as_u64()), SIGKILL);
    for (const auto& r : vt::fake_records(fake.record, "request"))
        EXPECT_EQ(r.find("impostor"), nullptr) << json::write(r);
    EXPECT_EQ(closing, std::string("ai:error ") + R"({"requestId":"r1","message":")" +
                           std::string(ai_chat::kTakenOver) + R"("})");
    // The server is taken down: the next question starts a fresh one.
    EXPECT_FALSE(rig.run(ai_server::reap_exited_server(*rig.server)));
}

// A server that dies at every question: at most two starts for one, then
// the pause of a server that keeps stopping, which a new question does not
// end and an answer does.
TEST(ChatJobServer, AServerThatKeepsDyingIsStartedAtMostTwicePerQuestionThenRests) {
    vt::ServerRig rig;
    auto fake = rig.install("cpu", {"die_at_template"});
    rig.start();
    auto starts = [&] { return vt::fake_records(fake.record, "start").size(); };
    auto error_closing = [](std::string_view text) {
        return std::string("ai:error ") + R"({"requestId":"r1","message":")" + std::string(text) + R"("})";
    };

    EXPECT_EQ(ask(rig, "one"), error_closing(ai_server::keeps_stopping_text(60'000)));
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(ask(rig, "two"), error_closing(ai_server::keeps_stopping_text(60'000)));
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(rig.states().back(), "error:" + ai_server::keeps_stopping_text(60'000));

    // Once the pause has passed, one more start; it dies too, and the pause grows.
    rig.ai.clock.advance_ms(60'000);
    EXPECT_EQ(ask(rig, "three"), error_closing(ai_server::keeps_stopping_text(120'000)));
    EXPECT_EQ(starts(), 3u);

    // Try again starts one all the same; once a server has answered, questions start servers again.
    vt::set_fake_items(fake, {});
    ASSERT_TRUE(rig.run(ai_server::ensure_server_ready(rig.server, true)).running);
    EXPECT_TRUE(ask(rig, "four").starts_with("ai:done ")) << rig.states().back();
    EXPECT_EQ(rig.server->lost_backoff.wait_left_ms(), 0u);
    EXPECT_EQ(rig.server->lost_backoff.state().failures, 0u);
}

// A server that lives on but drops every question is lost all the same:
// two starts, then the pause.
TEST(ChatJobServer, AServerThatDropsEveryQuestionIsStartedAtMostTwicePerQuestion) {
    vt::ServerRig rig;
    auto fake = rig.install("cpu", {"drop_at_template"});
    rig.start();
    for (const char* question : {"one", "two"}) {
        EXPECT_EQ(ask(rig, question), std::string("ai:error ") + R"({"requestId":"r1","message":")" +
                                          ai_server::keeps_stopping_text(60'000) + R"("})");
        EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 2u);
    }
}

// The socket diagnostics fail while the server runs: the socket tables
// tell who holds each connection, and the questions are answered; where
// nothing can tell, the question is refused with nothing sent, and the
// healthy server is kept for the next one.
TEST(ChatJobServer, ARunningServerIsNeverStoppedForDiagnosticsThatCannotAnswer) {
    vt::ServerRig rig;
    auto fake = rig.install("cpu");
    rig.start();
    ASSERT_TRUE(rig.run(ai_server::ensure_server_ready(rig.server, true)).running);
    for (const auto fault : {vt::SocketLookupFault::Refused, vt::SocketLookupFault::NoHandler,
                             vt::SocketLookupFault::ErrorInDumpsLastMessage}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const std::size_t requests_before = vt::fake_records(fake.record, "request").size();
        vt::SocketLookupFaults faults(fault);
        const std::string closing = ask(rig, "hello");
        EXPECT_TRUE(closing.starts_with("ai:done ")) << closing;
        // Each new connection costs one read of the table, and each carried a request.
        EXPECT_LE(faults.tcp_reads(), vt::fake_records(fake.record, "request").size() - requests_before);
    }
    const auto templates = [&] {
        std::size_t n = 0;
        for (const auto& r : vt::fake_records(fake.record, "request"))
            if (r.find("path")->as_string() == "/apply-template") ++n;
        return n;
    };
    const std::size_t asked = templates();
    {
        vt::SocketLookupFaults faults(vt::SocketLookupFault::NothingReadable);
        EXPECT_EQ(ask(rig, "my secret homework"), std::string("ai:error ") + R"({"requestId":"r1","message":")" +
                                                     std::string(ai_server::kConnectionUnchecked) + R"("})");
    }
    EXPECT_EQ(templates(), asked);
    EXPECT_TRUE(ask(rig, "hello again").starts_with("ai:done "));
    EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 1u);
    EXPECT_EQ(rig.server->lost_backoff.state().failures, 0u);
}

// A server that sheds connections as they open (every 2nd, every 3rd) is
// asked once more on a fresh one: every question is answered by the one
// server started, none is stopped and none is told another program holds
// the port.
TEST(ChatJobServer, AServerThatDropsNewConnectionsAnswersEveryQuestion) {
    for (const char* every : {"drop_every=2", "drop_every=3"}) {
        SCOPED_TRACE(every);
        vt::ServerRig rig;
        auto fake = rig.install("cpu", {every});
        rig.start();
        for (int question = 0; question < 8; ++question) {
            SCOPED_TRACE(question);
            const std::string closing = ask(rig, "question " + std::to_string(question));
            EXPECT_TRUE(closing.starts_with("ai:done ")) << closing;
        }
        EXPECT_GE(vt::fake_records(fake.record, "dropped").size(), 2u) << "the server never dropped a connection";
        EXPECT_EQ(vt::fake_records(fake.record, "start").size(), 1u);
        EXPECT_EQ(rig.server->lost_backoff.state().failures, 0u);
    }
}

}  // namespace
