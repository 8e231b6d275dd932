// Running learners' programs, in one run:
// - a program writing 200 MB through the capture of the batch run (kept up
//   to 2 MiB, the rest read and dropped) next to the same program piped into
//   `cat > /dev/null`, in pairs;
// - the time from start to the end of a trivial compiled C program through
//   the C runner next to starting the same binary directly and waiting for
//   it (with our spawn, and with posix_spawn), in rotating order;
// - the time from start to the first output of the same program started as
//   learners' programs are (under a keeper) next to posix_spawn's, and to
//   posix_spawn's of a static build (the cheapest exec, so the least that
//   starting any keeper first can add).
// bench/code_run_vs_cat.sh prints MB/s, the ratio and milliseconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/run_tool.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_app.hpp"
#include "fixtures/toolchains.hpp"
#include "modules/languages/runner.hpp"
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds_of(const std::function<void()>& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same writer on both sides, spawned the same way: its output captured,
// or piped into cat.
void capture_once(runtime::Runtime& rt) {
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
    if (r.out.size() != platform::kDefaultOutputCap || !r.status.success()) throw std::runtime_error("short output");
}

void cat_once() {
    platform::Child child = platform::spawn({.program = "sh", .args = {"-c", kWriter + " | cat > /dev/null"}});
    if (!child.wait_blocking().success()) throw std::runtime_error("cat failed");
}

// One iteration is a pair, the side that goes first alternating, so that a
// busy moment of the machine falls on both sides of a comparison. The
// counters are medians over the pairs; the ratio is capture's throughput
// over cat's within each pair.
void BM_CaptureVsCat200MB(benchmark::State& state) {
    runtime::Runtime rt;
    std::vector<double> capture_s, cat_s, ratios, app_cpu_ms;
    bool capture_first = true;
    for (auto _ : state) {
        double cap = 0, cat = 0, cpu = 0;
        auto capture_side = [&] {
            const double before = cpu_ms(RUSAGE_SELF);
            cap = seconds_of([&] { capture_once(rt); });
            cpu = cpu_ms(RUSAGE_SELF) - before;
        };
        auto cat_side = [&] { cat = seconds_of(cat_once); };
        try {
            if (capture_first) {
                capture_side();
                cat_side();
            } else {
                cat_side();
                capture_side();
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        capture_first = !capture_first;
        capture_s.push_back(cap);
        cat_s.push_back(cat);
        ratios.push_back(cat / cap);
        app_cpu_ms.push_back(cpu);
        state.SetIterationTime(cap + cat);
    }
    if (ratios.empty()) return;
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["ratio"] = median(ratios);
    state.counters["capture_MBps"] = static_cast<double>(kBytes) / 1e6 / median(capture_s);
    state.counters["cat_MBps"] = static_cast<double>(kBytes) / 1e6 / median(cat_s);
    state.counters["app_cpu_ms"] = median(app_cpu_ms);
}

// The program, and a static build of it: the cheapest exec there is, the
// floor of what starting a keeper before the program adds.
struct TrivialProgram {
    testing::TestApp app;
    fs::path exe = app.dir / "trivial";
    fs::path static_exe = app.dir / "trivial-static";
    TrivialProgram() {
        testing::write_file(app.dir / "trivial.c", "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }\n");
        testing::run_tool({"gcc", (app.dir / "trivial.c").string(), "-o", exe.string()}, app.dir / "gcc.log");
        testing::run_tool({"gcc", "-static", (app.dir / "trivial.c").string(), "-o", static_exe.string()},
                          app.dir / "gcc-static.log");
    }
};

// posix_spawn of `path` with its output piped; the seconds to its first
// output. Throws when it cannot start or fails.
double posix_spawn_first_output(const std::string& path) {
    const auto t0 = std::chrono::steady_clock::now();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[64];
    double first_s = 0;
    bool first = true;
    while (rc == 0 && ::read(fds[0], buf, sizeof buf) > 0) {
        if (first) first_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        first = false;
    }
    ::close(fds[0]);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || status != 0) throw std::runtime_error("posix_spawn failed");
    return first_s;
}

TrivialProgram& trivial() {
    static TrivialProgram p;
    return p;
}

// From the start to the end of a program that prints one line: through the
// C runner (capture, UTF-8 decoding, result), started directly with our
// spawn and a blocking read of its output, and started with posix_spawn (the
// C library's, for the cost of the spawn itself), in rotating order. Every
// side's clock stops once the output is read to its end and the process is
// reaped; the runner's output comes only then. The posix_spawn side's first
// output (its first read) is reported beside it. The overhead is the median
// of the per-iteration differences runner - direct.
void BM_CRunnerVsDirectTrivial(benchmark::State& state) {
    TrivialProgram& p = trivial();
    auto runner = languages::make_runner(code::Language::C, p.app.app);
    auto through_runner = [&] {
        auto r = p.app.runtime.block_on([&]() { return runner->run(p.exe, std::nullopt); });
        if (r.stdout_text != "hi\n") throw std::runtime_error("unexpected output");
    };
    auto directly = [&] {
        platform::Child child = platform::spawn({.program = p.exe.string(), .stdout_mode = platform::Stdio::piped});
        platform::PipeReader out = *child.take_stdout();
        char buf[64];
        while (out.read(buf) > 0) {
        }
        if (!child.wait_blocking().success()) throw std::runtime_error("failed");
    };
    double posix_first_s = 0;
    auto with_posix_spawn = [&] { posix_first_s = posix_spawn_first_output(p.exe.string()); };
    double static_first_s = 0;
    auto static_build = [&] { static_first_s = posix_spawn_first_output(p.static_exe.string()); };
    // Started as a learner's program is: under a keeper, tied to the app.
    double kept_first_s = 0;
    auto kept = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        platform::Child child = platform::spawn({.program = p.exe.string(),
                                                 .stdout_mode = platform::Stdio::piped,
                                                 .die_with_app = true,
                                                 .end_group_with_child = true,
                                                 .end_tree_with_child = true});
        platform::PipeReader out = *child.take_stdout();
        char buf[64];
        bool first = true;
        while (out.read(buf) > 0) {
            if (first) kept_first_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            first = false;
        }
        if (!child.wait_blocking().success()) throw std::runtime_error("kept run failed");
    };
    std::vector<double> run_ms, direct_ms, posix_ms, posix_first_ms, overhead_ms, vs_posix, vs_posix_first;
    std::vector<double> kept_first_ms, kept_vs_posix_first, static_first_ms, two_exec_floor;
    std::size_t turn = 0;
    for (auto _ : state) {
        double t[5] = {};
        try {
            const std::function<void()> sides[5] = {through_runner, directly, with_posix_spawn, kept, static_build};
            for (std::size_t k = 0; k < 5; ++k) {
                const std::size_t side = (turn + k) % 5;
                t[side] = seconds_of(sides[side]);
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        ++turn;
        run_ms.push_back(t[0] * 1e3);
        direct_ms.push_back(t[1] * 1e3);
        posix_ms.push_back(t[2] * 1e3);
        posix_first_ms.push_back(posix_first_s * 1e3);
        overhead_ms.push_back((t[0] - t[1]) * 1e3);
        vs_posix.push_back(t[0] / t[2]);
        vs_posix_first.push_back(t[0] / posix_first_s);
        kept_first_ms.push_back(kept_first_s * 1e3);
        kept_vs_posix_first.push_back(kept_first_s / posix_first_s);
        static_first_ms.push_back(static_first_s * 1e3);
        two_exec_floor.push_back((static_first_s + posix_first_s) / posix_first_s);
        state.SetIterationTime(t[0] + t[1] + t[2] + t[3] + t[4]);
    }
    if (overhead_ms.empty()) return;
    state.counters["pairs"] = static_cast<double>(overhead_ms.size());
    state.counters["runner_ms"] = median(run_ms);
    state.counters["direct_ms"] = median(direct_ms);
    state.counters["posix_spawn_ms"] = median(posix_ms);
    state.counters["posix_spawn_first_output_ms"] = median(posix_first_ms);
    state.counters["vs_posix_spawn_first_output"] = median(vs_posix_first);
    state.counters["overhead_ms"] = median(overhead_ms);
    state.counters["kept_first_output_ms"] = median(kept_first_ms);
    state.counters["kept_vs_posix_spawn_first_output"] = median(kept_vs_posix_first);
    state.counters["static_first_output_ms"] = median(static_first_ms);
    state.counters["two_exec_floor"] = median(two_exec_floor);
    state.counters["vs_posix_spawn"] = median(vs_posix);
    std::sort(vs_posix.begin(), vs_posix.end());
    state.counters["vs_posix_spawn_p10"] = vs_posix[vs_posix.size() / 10];
    state.counters["vs_posix_spawn_p90"] = vs_posix[vs_posix.size() * 9 / 10];
}

}  // namespace

BENCHMARK(BM_CaptureVsCat200MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(31);
BENCHMARK(BM_CRunnerVsDirectTrivial)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(401);
BENCHMARK_MAIN();
