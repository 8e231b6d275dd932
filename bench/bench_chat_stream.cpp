// Streamed answer throughput: 100,000 server-sent events from the fake model
// server through the chat job (parsing, the repetition watch, one "ai:chunk"
// event each, handed to a sink that only counts them), against
// `curl -N -s` reading the same stream into /dev/null, pair by pair in one
// run. Reports both rates and the median of the per-pair ratios (ours/curl).
// The fake sends 64 events per chunk, so it is cheap next to the chat job;
// curl's rate is the fake's own ceiling, and the label says when the chat
// job ran at that ceiling (the server, not the job, was then the limit).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "modules/ai_chat/chat_job.hpp"
#include "modules/ai_server/server_start.hpp"
#include "modules/ai_server/server_stop.hpp"
#include "unit/modules/ai_server/server_rig.hpp"

namespace {

using namespace velquor;
using Steady = std::chrono::steady_clock;

constexpr int kEvents = 100'000;

class CountingSink : public shell::EventSink {
public:
    void emit(std::string_view event, std::string_view) override {
        if (event == "ai:chunk") chunks.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<long> chunks{0};
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ChatJobVsCurl(benchmark::State& state) {
    testing::ServerRig rig;
    rig.install("cpu", {fmt::format("events={}", kEvents), "events_per_write=64", "unlimited", "record=/dev/null"});
    ai_server::AiServerSettings settings = testing::ServerRig::short_settings();
    settings.chat.piece_limit = std::chrono::seconds(30);
    rig.start(settings);
    if (!rig.run(ai_server::ensure_server_ready(rig.server, true)).running) {
        state.SkipWithError("the fake did not start");
        return;
    }
    auto sink = std::make_shared<CountingSink>();
    rig.server->events = sink;
    const auto endpoint = rig.run(ai_server::server_endpoint(*rig.server));
    const std::string curl = fmt::format(
        "curl -N -s -X POST -H 'Authorization: Bearer {}' -H 'Content-Type: application/json' "
        "-d '{{\"stream\":true,\"prompt\":\"Hi\",\"n_predict\":512}}' http://127.0.0.1:{}/completion > /dev/null",
        endpoint->api_key, endpoint->port);

    std::vector<double> ours_rate, curl_rate, ratio;
    for (auto _ : state) {
        const auto c0 = Steady::now();
        if (std::system(curl.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        const double curl_s = std::chrono::duration<double>(Steady::now() - c0).count();

        types::ai::ChatRequest request;
        request.request_id = "bench";
        request.prompt = "Hi";
        sink->chunks = 0;
        ai_server::ChatJobSlot::Claim claim = rig.server->chat_slot->claim("bench", false);
        const auto t0 = Steady::now();
        rig.run(ai_chat::run_chat_job(std::move(request), rig.server, std::make_shared<ai_server::ActiveRequest>(),
                                      std::move(*claim.guard)));
        const double ours_s = std::chrono::duration<double>(Steady::now() - t0).count();
        if (sink->chunks.load() != kEvents) {
            state.SkipWithError(fmt::format("{} chunk events, not {}", sink->chunks.load(), kEvents).c_str());
            break;
        }
        state.SetIterationTime(ours_s);
        ours_rate.push_back(kEvents / ours_s);
        curl_rate.push_back(kEvents / curl_s);
        ratio.push_back(curl_s / ours_s);
    }
    if (!ratio.empty()) {
        state.counters["ours_events_per_s"] = median(ours_rate);
        state.counters["curl_events_per_s"] = median(curl_rate);
        state.counters["ratio_ours_over_curl"] = median(ratio);
        state.SetLabel(median(ratio) >= 0.9 ? "at the fake server's pace: the server is the limit"
                                            : "the chat job is the limit");
    }
    rig.run(ai_server::stop_model_server(rig.server, "bench"));
}
BENCHMARK(BM_ChatJobVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
