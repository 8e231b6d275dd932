// The app's own cost of a model-server start: ensure_server_ready from call
// to ready status against the fake model server, beside the fake's own time
// from spawn to its first healthy /health answer (polled every millisecond).
// The difference is what the start gate, the start plan, the launch and the
// health wait add. BM_EnsureToReady keeps the shipped waits (400 ms between
// health polls, so it lands on the first poll after the fake is up);
// BM_EnsureToReadyFinePolls polls every millisecond like the fake's own
// measure, which leaves the app's own cost. bench/server_start_vs_fake.sh
// prints both differences.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "modules/ai_server/server_launch.hpp"
#include "modules/ai_server/server_start.hpp"
#include "modules/ai_server/server_stop.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "unit/modules/ai_server/server_rig.hpp"

namespace {

using namespace velquor;
using Steady = std::chrono::steady_clock;

bool healthy(const net::HttpClient& client, std::uint16_t port) {
    net::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    try {
        return client.fetch(request).head.is_success();
    } catch (...) {
        return false;
    }
}

void BM_FakeOwnHealthTime(benchmark::State& state) {
    net::ClientSettings settings;
    settings.limits.total = std::chrono::milliseconds(1000);
    net::HttpClient client(settings);
    for (auto _ : state) {
        const std::uint16_t port = ai_server::pick_free_port();
        const auto start = Steady::now();
        platform::Child child = platform::spawn({.program = testing::fake_model_server_program().string(),
                                                 .args = {"-m", "model", "--host", "127.0.0.1", "--port",
                                                          std::to_string(port), "--fake", "record=/dev/null"},
                                                 .kill_on_drop = true});
        while (!healthy(client, port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto elapsed = std::chrono::duration<double>(Steady::now() - start).count();
        state.SetIterationTime(elapsed);
        child.kill();
        (void)child.wait_blocking();
    }
}
BENCHMARK(BM_FakeOwnHealthTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

void ensure_to_ready(benchmark::State& state, std::chrono::milliseconds health_pause) {
    testing::ServerRig rig;
    rig.install("cpu", {"record=/dev/null"});
    ai_server::AiServerSettings settings;  // the shipped waits
    settings.launch.health_pause = health_pause;
    settings.watchdog_period = std::chrono::hours(1);
    rig.start(settings);
    for (auto _ : state) {
        const auto start = Steady::now();
        auto status = rig.run(ai_server::ensure_server_ready(rig.server, true));
        const auto elapsed = std::chrono::duration<double>(Steady::now() - start).count();
        if (!status.running) state.SkipWithError("not started");
        state.SetIterationTime(elapsed);
        rig.run(ai_server::stop_model_server(rig.server, "bench"));
    }
}

void BM_EnsureToReady(benchmark::State& state) { ensure_to_ready(state, ai_server::LaunchTimings{}.health_pause); }
BENCHMARK(BM_EnsureToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

void BM_EnsureToReadyFinePolls(benchmark::State& state) { ensure_to_ready(state, std::chrono::milliseconds(1)); }
BENCHMARK(BM_EnsureToReadyFinePolls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
