// Interactive programs and terminal sessions, in one run:
// - 200 MB of lines written by a program through the process-output pump
//   (read, cut into events, decoded, written as JSON for the door) next to
//   the same writer piped into `cat > /dev/null`;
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

// Counts what the door would be handed and tells when a program's exit came.
class CountingSink : public shell::EventSink {
public:
    void emit(std::string_view, std::string_view payload) override {
        bytes += payload.size();
        if (payload.find(R"("output_type":"exit")") != std::string_view::npos) {
            std::lock_guard lock(mutex_);
            ++exits_;
            cv_.notify_all();
        }
    }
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
    int runs = 0;
    for (auto _ : state) {
        const std::string id = "bench-" + std::to_string(++runs);
        a.rt.block_on([&]() { return manager->spawn_process(id, "sh", {"-c", kWriter}); });
        a.sink->wait_exits(runs);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_CatDevNull200MB(benchmark::State& state) {
    for (auto _ : state) {
        platform::Child child = platform::spawn({.program = "sh", .args = {"-c", kWriter + " | cat > /dev/null"}});
        if (!child.wait_blocking().success()) state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

BENCHMARK(BM_Pump200MB)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_CatDevNull200MB)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_IdleSessions10s)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
