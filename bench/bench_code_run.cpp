// Running learners' programs, in one run:
// - a program writing 200 MB through the capture of the batch run (kept up
//   to 2 MiB, the rest read and dropped) next to the same program piped into
//   `cat > /dev/null`;
// - the time from start to the end of a trivial compiled C program through
//   the C runner next to starting the same binary directly and waiting for it.
// bench/code_run_vs_cat.sh prints MB/s and milliseconds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "fixtures/run_tool.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_app.hpp"
#include "fixtures/toolchains.hpp"
#include "languages/runner.hpp"
#include "platform/process.hpp"
#include "platform/process_capture.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velquor;
constexpr std::int64_t kBytes = 200'000'000;
const std::string kWriter = "head -c " + std::to_string(kBytes) + " /dev/zero";

double cpu_ms(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) / 1e3;
}

// CPU time per run of this process (all its threads) and of the programs it
// ran: where a loaded machine makes wall times wander, these show who spent
// what.
struct CpuCounters {
    benchmark::State& state;
    double self = cpu_ms(RUSAGE_SELF), children = cpu_ms(RUSAGE_CHILDREN);
    ~CpuCounters() {
        const auto n = static_cast<double>(state.iterations());
        state.counters["self_cpu_ms"] = (cpu_ms(RUSAGE_SELF) - self) / n;
        state.counters["children_cpu_ms"] = (cpu_ms(RUSAGE_CHILDREN) - children) / n;
    }
};

void BM_Capture200MB(benchmark::State& state) {
    runtime::Runtime rt;
    CpuCounters cpu{state};
    for (auto _ : state) {
        auto r = rt.block_on([&]() -> runtime::Task<platform::CaptureResult> {
            platform::Child child = platform::spawn({.program = "sh",
                                                     .args = {"-c", kWriter},
                                                     .stdin_mode = platform::Stdio::piped,
                                                     .stdout_mode = platform::Stdio::piped,
                                                     .stderr_mode = platform::Stdio::piped,
                                                     .kill_on_drop = true,
                                                     .end_group_with_child = true});
            platform::CaptureOptions options{.deadline = std::chrono::seconds(60)};
            auto capturing = platform::capture_child(child, std::move(options));
            co_return co_await std::move(capturing);
        });
        if (r.out.size() != platform::kDefaultOutputCap) state.SkipWithError("short output");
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

struct TrivialProgram {
    testing::TestApp app;
    fs::path exe = app.dir / "trivial";
    TrivialProgram() {
        testing::write_file(app.dir / "trivial.c", "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }\n");
        testing::run_tool({"gcc", (app.dir / "trivial.c").string(), "-o", exe.string()}, app.dir / "gcc.log");
    }
};

TrivialProgram& trivial() {
    static TrivialProgram p;
    return p;
}

void BM_CRunnerTrivial(benchmark::State& state) {
    TrivialProgram& p = trivial();
    auto runner = languages::make_runner(code::Language::C, p.app.app);
    for (auto _ : state) {
        auto r = p.app.runtime.block_on([&]() { return runner->run(p.exe, std::nullopt); });
        if (r.stdout_text != "hi\n") state.SkipWithError("unexpected output");
    }
}

void BM_DirectTrivial(benchmark::State& state) {
    TrivialProgram& p = trivial();
    for (auto _ : state) {
        platform::Child child = platform::spawn({.program = p.exe.string(), .stdout_mode = platform::Stdio::piped});
        platform::PipeReader out = *child.take_stdout();
        char buf[64];
        while (out.read(buf) > 0) {
        }
        if (!child.wait_blocking().success()) state.SkipWithError("failed");
    }
}

}  // namespace

BENCHMARK(BM_Capture200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_CatDevNull200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_CRunnerTrivial)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK(BM_DirectTrivial)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Repetitions(3);
BENCHMARK_MAIN();
