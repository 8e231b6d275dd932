// Serving lab files through the lab file server (index cached, each request
// reads the sealed file and opens it) next to reading the same plaintext, in
// the same process: one 50 MiB file against cat's read loop, and 2000 files of 4 KiB
// against a plain loop of open, read and close (`cat` maps and unmaps a
// 128 KiB buffer per file, which would flatter us).
// Everything is read once before timing, so all figures come from the page
// cache. bench/lab_serve_vs_cat.sh prints requests per second and MB/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/run_tool.hpp"
#include "fixtures/temp_dir.hpp"
#include "modules/offline_labs/lab_file_server.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "fixtures/credential_store_memory.hpp"
#include "crypto/digest.hpp"

namespace {

namespace fs = std::filesystem;
namespace labs_ns = velquor::offline_labs;
using velquor::testing::TempDir;

constexpr std::size_t kBigBytes = std::size_t{50} << 20;
constexpr std::size_t kSmallFiles = 2000;
constexpr std::size_t kSmallBytes = 4096;
constexpr std::int64_t kLab = 1;

std::string pseudo_random(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

struct Setup {
    TempDir dir;  // removed when the program ends
    fs::path plain = dir / "plain";
    std::shared_ptr<labs_ns::OfflineLabs> labs;
    std::vector<std::string> small_paths;  // request paths
    std::vector<std::string> cat_small_argv{"cat"};

    Setup() {
        labs = labs_ns::init_offline_labs(
            dir / "data", labs_ns::LabsOptions{std::make_shared<velquor::testing::MemoryCredentialStore>(), {}});
        const fs::path staging = labs->root() / "1.staging-bench";
        labs_ns::folders::create_folders(staging);
        labs_ns::folders::create_folders(plain / "small");
        labs_ns::LabIndex index{kLab, "bench", "big.bin", "u", "d", {}};

        auto add = [&](const std::string& path, const std::string& content) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
            labs_ns::folders::write_file_synced(plain / path, {bytes, content.size()});
            const std::string blob = labs_ns::lab_blob_name(path);
            labs_ns::folders::write_file_synced(
                staging / blob, labs_ns::seal_lab_blob(*labs, labs_ns::lab_file_aad(kLab, path), {bytes, content.size()}));
            index.files[path] =
                labs_ns::StoredFile{blob, content.size(), velquor::crypto::md5_hex(content), std::nullopt, std::nullopt};
        };
        add("big.bin", pseudo_random(kBigBytes, 7));
        for (std::size_t i = 0; i < kSmallFiles; ++i) {
            const std::string path = "small/" + std::to_string(i) + ".js";
            add(path, pseudo_random(kSmallBytes, static_cast<unsigned>(i + 11)));
            small_paths.push_back("/1/" + path);
            cat_small_argv.push_back((plain / path).string());
        }
        labs_ns::install_lab(*labs, staging, std::move(index));

        // Warm the index cache and the page cache for both sides.
        for (const auto& p : small_paths) serve(p);
        serve("/1/big.bin");
        velquor::testing::run_tool({"cat", (plain / "big.bin").string()}, "/dev/null");
        velquor::testing::run_tool(cat_small_argv, "/dev/null");
    }

    std::size_t serve(const std::string& path) const {
        auto r = labs_ns::serve_lab_file(*labs, "GET", path);
        if (r.status != 200) throw std::runtime_error("lab file server answered " + std::to_string(r.status));
        return r.body.size();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_ServeLargeFile(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) benchmark::DoNotOptimize(s.serve("/1/big.bin"));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}

// The large file's baseline: what `cat` does (128 KiB reads into one kept
// buffer), in this process as serving is, so no process start is counted.
void BM_ReadLargeFile(benchmark::State& state) {
    Setup& s = setup();
    const std::string path = (s.plain / "big.bin").string();
    std::vector<char> buffer(128 * 1024);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("cannot open the large file");
            return;
        }
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigBytes));
}

// Each iteration serves every small file once; several threads stand for
// the blocking pool answering a frame's requests side by side.
void BM_ServeSmallFiles(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        for (const auto& p : s.small_paths) benchmark::DoNotOptimize(s.serve(p));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSmallFiles));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallFiles * kSmallBytes));
}

// One cat reads all the small files per iteration (no process per file).
void BM_CatSmallFiles(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) velquor::testing::run_tool(s.cat_small_argv, "/dev/null");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSmallFiles));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallFiles * kSmallBytes));
}

// The small files' baseline: each opened, read whole into one kept buffer
// and closed, in this process.
void BM_ReadLoopSmallFiles(benchmark::State& state) {
    Setup& s = setup();
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < s.cat_small_argv.size(); ++i) paths.push_back(s.cat_small_argv[i]);
    std::vector<char> buffer(kSmallBytes + 1);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& p : paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                state.SkipWithError("cannot open a small file");
                return;
            }
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSmallFiles));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallFiles * kSmallBytes));
}

BENCHMARK(BM_ServeLargeFile)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLargeFile)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeSmallFiles)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeSmallFiles)->MinTime(1)->Repetitions(5)->UseRealTime()->Threads(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatSmallFiles)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLoopSmallFiles)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
