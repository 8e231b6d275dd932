// Interactive programs and terminal sessions, in one run:
// - 200 MB of lines written by a program through the process-output pump
//   (read, cut into events, decoded, written as JSON for the door) next to
//   the same writer piped into `cat > /dev/null`, both by wall-clock time:
//   the pump's from the start to the last output event handed to the door,
//   cat's from the start to its end;
// - the app's own CPU time while 100 interactive programs and 100 terminal
//   sessions sit idle for 10 s (no busy polling: the target is well under 1%
//   of one core in total).
// bench/process_output_vs_cat.sh prints MB/s, the ratio and the CPU share.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "modules/process_manager/process_manager.hpp"
#include "modules/pty_terminal/pty_manager.hpp"
#include "platform/app_folders.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_sink.hpp"

namespace {

using namespace velquor;
using namespace std::chrono_literals;
constexpr std::int64_t kBytes = 200'000'000;
const std::string kWriter =
    "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " + std::to_string(kBytes);

double cpu_seconds(int who = RUSAGE_SELF) {
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time per run of this process (all its threads) and of the programs it
// ran: where a loaded machine makes wall times wander, these show who
// spent what.
struct CpuCounters {
    benchmark::State& state;
    double self = cpu_seconds(RUSAGE_SELF), children = cpu_seconds(RUSAGE_CHILDREN);
    ~CpuCounters() {
        const auto n = static_cast<double>(state.iterations());
        state.counters["self_cpu_ms"] = (cpu_seconds(RUSAGE_SELF) - self) * 1e3 / n;
        state.counters["children_cpu_ms"] = (cpu_seconds(RUSAGE_CHILDREN) - children) * 1e3 / n;
    }
};

// Counts what the door would be handed and tells when a program's exit came.
class CountingSink : public shell::EventSink {
public:
    void emit(std::string_view, std::string_view payload) override {
        bytes += payload.size();
        std::lock_guard lock(mutex_);
        if (payload.find(R"("output_type":"exit")") != std::string_view::npos) {
            ++exits_;
            cv_.notify_all();
        }
    }
    // Returns once the n-th exit event came (it follows the end of both
    // output streams).
    void wait_exits(int n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return exits_ >= n; });
    }
    std::atomic<std::uint64_t> bytes{0};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int exits_ = 0;
};

struct App {
    testing::TempDir dir;
    runtime::Runtime rt;
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    shell::AppHandle app{shell::AppHandle::Parts{
        &rt, sink, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(dir.path())), {}}};
    ~App() { rt.shutdown(); }
};

void BM_Pump200MB(benchmark::State& state) {
    App a;
    auto manager = std::make_shared<process_manager::ProcessManager>(a.app);
    CpuCounters cpu{state};
    int runs = 0;
    for (auto _ : state) {
        const std::string id = "bench-" + std::to_string(++runs);
        const std::uint64_t before = a.sink->bytes;
        const auto start = std::chrono::steady_clock::now();
        a.rt.block_on([&]() { return manager->spawn_process(id, "sh", {"-c", kWriter}); });
        a.sink->wait_exits(runs);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The events' JSON holds every byte written and more.
        if (a.sink->bytes - before < static_cast<std::uint64_t>(kBytes)) state.SkipWithError("output missing");
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_CatDevNull200MB(benchmark::State& state) {
    CpuCounters cpu{state};
    for (auto _ : state) {
        platform::Child child = platform::spawn({.program = "sh", .args = {"-c", kWriter + " | cat > /dev/null"}});
        if (!child.wait_blocking().success()) state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}


void BM_IdleSessions10s(benchmark::State& state) {
    App a;
    auto processes = std::make_shared<process_manager::ProcessManager>(a.app);
    auto terminals = std::make_shared<pty_terminal::PtyManager>(a.app);
    for (int i = 0; i < 100; ++i) {
        const std::string id = "idle-" + std::to_string(i);
        a.rt.block_on([&]() { return processes->spawn_process(id, "cat", {}); });  // waits on its input
        (void)a.rt.block_on([&]() { return terminals->create_terminal_session(); });
    }
    std::this_thread::sleep_for(2s);  // let the shells settle at their prompts
    for (auto _ : state) {
        const double before = cpu_seconds();
        std::this_thread::sleep_for(10s);
        state.counters["app_cpu_percent_of_one_core"] = (cpu_seconds() - before) / 10.0 * 100.0;
    }
    processes->kill_all();
    terminals->kill_all();
}

}  // namespace

// Every repetition is reported: the script pairs them one by one.
BENCHMARK(BM_Pump200MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5);
BENCHMARK(BM_CatDevNull200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_IdleSessions10s)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
