// SHA-256 of a 2 GiB file: ours next to `sha256sum` and `openssl dgst
// -sha256` on the same file in the same run. The file is read once before
// timing, so all three hash from the page cache and the figures compare
// hashing, not the disk. bench/sha256_vs_tools.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include <atomic>

#include "crypto/digest.hpp"
#include "modules/ai_runtime/ai_runtime.hpp"
#include "modules/ai_runtime/download_failure.hpp"
#include "runtime/runtime.hpp"
#include "fixtures/run_tool.hpp"
#include "fixtures/temp_dir.hpp"

namespace {

using velquor::testing::TempDir;

constexpr std::size_t kFileBytes = std::size_t{2} << 30;

struct Setup {
    TempDir dir;  // removed when the program ends
    std::filesystem::path file = dir / "big.bin";
    std::string expected;

    Setup() {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4099);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (std::size_t done = 0; done < kFileBytes; done += block.size()) {
            block[0] = static_cast<char>(done >> 20);  // no two blocks alike
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                throw std::runtime_error("cannot write the file");
            }
        }
        ::close(fd);
        expected = velquor::crypto::sha256_file_hex(file);  // warms the page cache
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_VelquorSha256File(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        if (velquor::crypto::sha256_file_hex(s.file) != s.expected) state.SkipWithError("digest changed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_Sha256sum(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) velquor::testing::run_tool({"sha256sum", s.file.string()}, s.dir / "sha256sum.log");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The download check: progress records on (one per 250 ms, counted here),
// cancel and exit tokens watched before every block.
void BM_AiSha256FileBlocking(benchmark::State& state) {
    Setup& s = setup();
    auto events = std::make_shared<std::atomic<std::uint64_t>>(0);
    velquor::runtime::Runtime runtime;
    velquor::ai_runtime::AiRuntime rt(
        velquor::ai_runtime::AiRuntimeSettings{}, s.dir / "ai", std::nullopt,
        [events](const velquor::ai_runtime::ModelProgress&) { ++*events; }, runtime);
    velquor::runtime::CancelToken cancel;
    for (auto _ : state) {
        if (velquor::ai_runtime::sha256_file_blocking(rt, s.file, "runtime-cpu", 72, 80, cancel) != s.expected)
            state.SkipWithError("digest changed");
    }
    state.counters["events"] = static_cast<double>(events->load());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_OpensslDgst(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        velquor::testing::run_tool({"openssl", "dgst", "-sha256", s.file.string()}, s.dir / "openssl.log");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_OpensslDgst)->Iterations(2)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256sum)->Iterations(2)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AiSha256FileBlocking)->Iterations(2)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelquorSha256File)->Iterations(2)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
