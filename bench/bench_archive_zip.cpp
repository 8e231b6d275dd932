// Unpacking a 200 MB zip of 20,000 entries: the archive layer (as the
// runtime installer calls it) next to `bsdtar -xf` on the same archive in the
// same run. The tree is made like a runtime release (many small files in a
// few hundred folders, half text that compresses well, half data that does
// not) and packed once by zip. bench/archive_zip_vs_bsdtar.sh prints the
// ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "archive/extract.hpp"
#include "fixtures/run_tool.hpp"
#include "fixtures/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velquor::testing::TempDir;

constexpr std::size_t kTreeBytes = 200'000'000;
constexpr int kEntries = 20'000;

std::string file_bytes(std::size_t n, bool noise, std::mt19937_64& gen) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = noise ? gen() : 0x2020746e69203b78ull ^ (i / 64);
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return out;
}

struct Setup {
    TempDir dir;
    fs::path archive = dir / "runtime.zip";

    Setup() {
        std::mt19937_64 gen(21);
        const fs::path tree = dir / "src" / "runtime";
        const std::size_t each = kTreeBytes / kEntries;
        for (int i = 0; i < kEntries; ++i) {
            const fs::path sub = tree / ("d" + std::to_string(i / 100));
            if (i % 100 == 0) fs::create_directories(sub);
            velquor::testing::write_file(sub / ("f" + std::to_string(i) + ".bin"), file_bytes(each, i % 2, gen));
        }
        velquor::testing::run_tool({"sh", "-c", "cd '" + (dir / "src").string() + "' && zip -qr '" +
                                                    archive.string() + "' runtime"},
                                   dir / "zip.log");
        fs::remove_all(dir / "src");
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_VelquorExtractZip(benchmark::State& state) {
    Setup& s = setup();
    int round = 0;
    for (auto _ : state) {
        const fs::path out = s.dir / ("ours" + std::to_string(round++));
        fs::create_directories(out);
        velquor::archive::ExtractOptions options;
        options.on_skipped = [](std::string_view) {};
        const auto report = velquor::archive::extract_archive(s.archive, velquor::archive::ArchiveKind::Zip, out, options);
        if (report.entries < kEntries || report.skipped != 0) state.SkipWithError("entries missing");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

void BM_BsdtarXf(benchmark::State& state) {
    Setup& s = setup();
    int round = 0;
    for (auto _ : state) {
        const fs::path out = s.dir / ("bsdtar" + std::to_string(round++));
        fs::create_directories(out);
        velquor::testing::run_tool({"bsdtar", "-xf", s.archive.string(), "-C", out.string()}, s.dir / "bsdtar.log");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_VelquorExtractZip)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_BsdtarXf)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
