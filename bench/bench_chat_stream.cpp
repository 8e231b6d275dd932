// Streamed answer throughput: 100,000 server-sent events from the fake model
// server through the chat job (parsing, the repetition watch, one "ai:chunk"
// event each, handed to a sink that only counts them), against
// `curl -N -s` reading the same stream into /dev/null, pair by pair in one
// run, the side that goes first alternating. curl is started without a
// shell and timed by its own clock (-w %{time_total}: from its start of the
// transfer to the end), so its process start is not counted, as ours has
// none. Reports both rates and the median of the per-pair ratios
// (ours/curl) with their spread. Pin it with `taskset -c N`: curl and the
// fake inherit the pin, and the label names the CPUs the run had.
// The fake sends 64 events per chunk, so it is cheap next to the chat job;
// curl's rate is the fake's own ceiling, and the label says when the chat
// job ran at that ceiling (the server, not the job, was then the limit).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The CPUs this process (and so every program it starts) may run on.
std::string allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return "?";
    std::string cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus += (cpus.empty() ? "" : ",") + std::to_string(c);
    return cpus;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ChatJobVsCurl(benchmark::State& state) {
    testing::ServerRig rig;
    rig.install("cpu", {fmt::format("events={}", kEvents), "events_per_write=64", "unlimited", "record=/dev/null"});
    ai_server::AiServerSettings settings = testing::ServerRig::short_settings();
    settings.chat.piece_limit = std::chrono::seconds(30);
    settings.clock = std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &rig.ai.clock);
    // Events go to a sink that only counts the pieces, not to the rig's recorder.
    auto sink = std::make_shared<CountingSink>();
    rig.server = std::make_shared<ai_server::AiServer>(sink, rig.ai.app.runtime, rig.ai.ai_runtime, std::move(settings));
    if (!rig.run(ai_server::ensure_server_ready(rig.server, true)).running) {
        state.SkipWithError("the fake did not start");
        return;
    }
    const auto endpoint = rig.run(ai_server::server_endpoint(*rig.server));
    const std::string curl = fmt::format(
        "curl -N -s -o /dev/null -w '%{{time_total}}' -X POST -H 'Authorization: Bearer {}' "
        "-H 'Content-Type: application/json' "
        "-d '{{\"stream\":true,\"prompt\":\"Hi\",\"n_predict\":512}}' http://127.0.0.1:{}/completion",
        endpoint->api_key, endpoint->port);
    // curl's own transfer time, in seconds; negative when it failed.
    const auto run_curl = [&]() -> double {
        FILE* out = ::popen(curl.c_str(), "r");
        if (out == nullptr) return -1;
        char text[64] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
        if (::pclose(out) != 0 || n == 0) return -1;
        return std::strtod(text, nullptr);
    };
    const auto run_ours = [&]() -> double {
        types::ai::ChatRequest request;
        request.request_id = "bench";
        request.prompt = "Hi";
        sink->chunks = 0;
        ai_server::ChatJobSlot::Claim claim = rig.server->chat_slot->claim("bench", false);
        const auto t0 = Steady::now();
        rig.run(ai_chat::run_chat_job(std::move(request), rig.server, std::make_shared<ai_server::ActiveRequest>(),
                                      std::move(*claim.guard)));
        return std::chrono::duration<double>(Steady::now() - t0).count();
    };

    std::vector<double> ours_rate, curl_rate, ratio;
    bool curl_first = true;
    for (auto _ : state) {
        double curl_s = 0, ours_s = 0;
        if (curl_first) {
            curl_s = run_curl();
            ours_s = run_ours();
        } else {
            ours_s = run_ours();
            curl_s = run_curl();
        }
        curl_first = !curl_first;
        if (curl_s <= 0) {
            state.SkipWithError("curl failed");
            break;
        }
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
        state.counters["ratio_lowest"] = *std::min_element(ratio.begin(), ratio.end());
        state.counters["ratio_highest"] = *std::max_element(ratio.begin(), ratio.end());
        state.SetLabel(std::string(median(ratio) >= 0.9 ? "at the fake server's pace: the server is the limit"
                                                        : "the chat job is the limit") +
                       "; both sides on CPUs " + allowed_cpus());
    }
    rig.run(ai_server::stop_model_server(rig.server, "bench"));
}
BENCHMARK(BM_ChatJobVsCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
