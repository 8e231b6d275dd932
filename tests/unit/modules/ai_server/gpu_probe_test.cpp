// The graphics-card probe against the fake: the answer and speed tests, the
// verdicts they give, and when a probe starts at all.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/socket_lookup_faults.hpp"
#include "modules/ai_backend/probe_checks.hpp"
#include "modules/ai_backend/verdict_cache.hpp"
#include "modules/ai_server/gpu_probe.hpp"
#include "modules/ai_server/server_launch.hpp"
#include "modules/ai_server/start_plan.hpp"
#include "server_rig.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_server;
namespace vt = velquor::testing;
using vt::ServerRig;

GpuProbeJob job_for(std::string backend) {
    GpuProbeJob job;
    job.build = "b100";
    job.model_id = "m1";
    job.backend = std::move(backend);
    job.model_bytes = 5000;
    return job;
}

ProbeOutcome probe_with(ServerRig& rig, std::vector<std::string> items) {
    auto fake = rig.install("vulkan", std::move(items), 'b');
    // As the app starts it: the probe server picks its own port.
    return rig.run(probe_backend(rig.ai.app.runtime, fake.exe, rig.ai.ai_runtime->models_dir / "m1.gguf",
                                 make_api_key(), {"--reasoning", "off"}, ServerRig::short_settings().probe,
                                 // The health limit never passes on a clock nobody moves.
                                 std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &rig.ai.clock)),
                   // A start, two checks of the port and three requests on a loaded machine.
                   std::chrono::minutes(10));
}

TEST(GpuProbe, CoherentReplyGivesTheCardWithItsSpeed) {
    ServerRig rig;
    ProbeOutcome outcome = probe_with(rig, {"reply=ready", "speed=12.345"});
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(outcome.reply, "ready");
    EXPECT_DOUBLE_EQ(outcome.tok_per_sec, 12.345);
    auto v = probe_verdict(job_for("vulkan"), outcome, rig.ai.clock);
    EXPECT_EQ(v.backend, "vulkan");
    EXPECT_EQ(v.reason, "probe generated coherent output at 12.3 tok/s");
    EXPECT_EQ(v.tok_per_sec, 12.345);
    EXPECT_EQ(v.model_bytes, 5000u);

    // The probe server's own command line, and the requests it was asked.
    auto record = rig.ai.ai_runtime->runtime_dir / "b100" / "vulkan" / "fake_llama_record.jsonl";
    auto start = vt::fake_records(record, "start").at(0);
    std::vector<std::string> argv;
    for (const auto& a : start.find("argv")->as_array()) argv.push_back(a.as_string());
    const std::vector<std::string> tail{"-c", "512", "-ngl", "99", "-np", "1", "--reasoning", "off"};
    ASSERT_GE(argv.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(argv.end() - tail.size(), argv.end()), tail);
    std::vector<std::string> paths;
    for (const auto& r : vt::fake_records(record, "request")) {
        paths.push_back(r.find("path")->as_string());
        if (r.find("path")->as_string() == "/health") EXPECT_EQ(r.find("auth")->as_string(), "none");
        else EXPECT_EQ(r.find("auth")->as_string(), "ok");
    }
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(paths[paths.size() - 2], "/v1/chat/completions");
    EXPECT_EQ(paths.back(), "/completion");
}

TEST(GpuProbe, VerdictTable) {
    ServerRig rig;
    ProbeOutcome failed;
    failed.error = "the GPU runtime exited during start-up (code 1)";
    ProbeOutcome garbled;
    garbled.reply = "\x01\x02\x03\x04\x05 x";
    ProbeOutcome slow;
    slow.reply = "ready";
    struct Case {
        const char* backend;
        const ProbeOutcome* outcome;
        const char* verdict_backend;
        const char* reason;
        bool speed;
    } cases[] = {
        {"vulkan", &failed, "cpu", "GPU probe failed (the GPU runtime exited during start-up (code 1))", false},
        {"vulkan", &garbled, "cpu", "GPU produced incoherent output", false},
        {"vulkan", &slow, "vulkan", "probe generated coherent output at 0.0 tok/s", true},
        {"metal", &failed, "metal", "the Metal speed check did not complete", false},
        {"metal", &garbled, "metal", "the Metal speed check did not complete", false},
    };
    for (const auto& c : cases) {
        auto v = probe_verdict(job_for(c.backend), *c.outcome, rig.ai.clock);
        EXPECT_EQ(v.backend, c.verdict_backend) << c.reason;
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.tok_per_sec.has_value(), c.speed) << c.reason;
        EXPECT_EQ(v.model_bytes.has_value(), c.speed) << c.reason;
        EXPECT_EQ(v.build, "b100");
        EXPECT_EQ(v.model_id, "m1");
    }
}

TEST(GpuProbe, ProbeServerFailuresHaveTheirTexts) {
    ServerRig rig;
    EXPECT_EQ(probe_with(rig, {"exit=3"}).error, "the GPU runtime exited during start-up (code 3)");
    EXPECT_EQ(probe_with(rig, {"abort"}).error, "the GPU runtime was stopped by signal 6 during start-up");
    EXPECT_EQ(probe_with(rig, {"status=500"}).error,
              "the GPU runtime refused to generate (HTTP 500 Internal Server Error)");
    // A reply without choices is empty, and empty is not coherent.
    ProbeOutcome no_speed = probe_with(rig, {"reply=ready", "no_timings"});
    EXPECT_FALSE(no_speed.error);
    EXPECT_EQ(no_speed.tok_per_sec, 0.0);
}

TEST(GpuProbe, AnotherProgramOnThePortIsNeverAskedAndGivesNoVerdict) {
    ServerRig rig;
    // A stranger cannot bind the port first (it is on no command line); one
    // that shares it once the probe server holds it is found.
    ProbeOutcome first = probe_with(rig, {"impostor", "impostor_s=5", "bind_delay_ms=1500", "reply=ready"});
    EXPECT_FALSE(first.no_verdict);
    EXPECT_FALSE(first.error) << *first.error;
    auto record = rig.ai.ai_runtime->runtime_dir / "b100" / "vulkan" / "fake_llama_record.jsonl";
    std::filesystem::remove(record);
    ProbeOutcome shared = probe_with(rig, {"impostor", "impostor_s=5", "share_port", "reply=ready"});
    EXPECT_TRUE(shared.no_verdict);
    EXPECT_EQ(shared.error, "another program is listening on the assistant's port.");
    for (const auto& r : vt::fake_records(record, "request")) {
        EXPECT_EQ(r.find("path")->as_string(), "/health");
        EXPECT_EQ(r.find("auth")->as_string(), "none");
    }
}

// Where the socket diagnostics cannot answer, the socket tables tell the
// probe server's port and connections, and the card is judged; where
// nothing can tell, the card is not judged at all: no verdict, nothing asked.
TEST(GpuProbe, ACheckThatCannotRunGivesNoVerdict) {
    ServerRig rig;
    for (const auto fault : {vt::SocketLookupFault::Refused, vt::SocketLookupFault::NoHandler,
                             vt::SocketLookupFault::ErrorInDumpsLastMessage}) {
        SCOPED_TRACE(static_cast<int>(fault));
        vt::SocketLookupFaults faults(fault);
        ProbeOutcome outcome = probe_with(rig, {"reply=ready", "speed=12.5"});
        EXPECT_FALSE(outcome.error) << *outcome.error;
        EXPECT_FALSE(outcome.no_verdict);
        EXPECT_DOUBLE_EQ(outcome.tok_per_sec, 12.5);
    }
    auto record = rig.ai.ai_runtime->runtime_dir / "b100" / "vulkan" / "fake_llama_record.jsonl";
    std::filesystem::remove(record);
    vt::SocketLookupFaults faults(vt::SocketLookupFault::NothingReadable);
    ProbeOutcome outcome = probe_with(rig, {"reply=ready"});
    EXPECT_TRUE(outcome.no_verdict);
    EXPECT_EQ(outcome.error, "could not check which program listens on the assistant's port.");
    EXPECT_TRUE(vt::fake_records(record, "request").empty());
}

TEST(GpuProbe, StartsOnlyWithACompleteAssetAndOneAtATime) {
    ServerRig rig;
    rig.start();
    types::ai::AiModelEntry entry;
    entry.id = "m1";
    entry.bytes = 5000;
    types::ai::AiRuntimeAsset asset{"https://127.0.0.1:9/llama-b100-bin-linux-vulkan-x64.zip", 0, std::string(64, 'b'),
                                    "llama-server"};
    spawn_gpu_probe(rig.server, "b100", entry, "vulkan", asset);  // no size
    spawn_gpu_probe(rig.server, "b100", entry, "vulkan", std::nullopt);
    EXPECT_FALSE(rig.server->probe_running.load());

    // A complete asset starts one probe; it ends by itself and leaves a verdict.
    asset.bytes = 1000;
    rig.install("vulkan", {"reply=ready"}, 'b');
    spawn_gpu_probe(rig.server, "b100", entry, "vulkan", asset);
    EXPECT_TRUE(rig.server->probe_running.load());
    spawn_gpu_probe(rig.server, "b100", entry, "vulkan", asset);  // refused while it runs
    EXPECT_TRUE(velquor::testing::eventually([&] { return !rig.server->probe_running.load(); }, std::chrono::minutes(10)));
    auto v = ai_backend::load_backend_verdict(rig.ai_dir, "b100", "m1");
    ASSERT_TRUE(v);
    if (ai_backend::vulkan_loader_present()) {
        EXPECT_EQ(v->backend, "vulkan");
    } else {
        EXPECT_EQ(v->backend, "cpu");
        EXPECT_EQ(v->reason, "no Vulkan driver on this computer");
    }
}

TEST(GpuProbe, MemoryRule) {
    const std::uint64_t gib = 1ull << 30;
    EXPECT_FALSE(memory_allows_probe(7999, gib));
    EXPECT_TRUE(memory_allows_probe(8000, gib));
    EXPECT_FALSE(memory_allows_probe(10239, 3 * gib));
    EXPECT_TRUE(memory_allows_probe(10240, 3 * gib));
}

}  // namespace
