// Unpacking a 200 MB toolchain tar.xz: the archive layer the installer uses
// next to `tar -xJf` on the same archive in the same run. The tree is made
// like a toolchain (a few large binaries, many small files, text that
// compresses well and data that does not) and packed once by xz in a single
// thread, as release archives are. bench/toolchain_extract_vs_tar.sh prints
// the ratio.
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

constexpr std::size_t kTreeBytes = 200u << 20;

std::string bytes_like_a_binary(std::size_t n, std::mt19937_64& gen) {
    // Half noise, half repeated code-like runs: compresses about as a
    // compiler's executables do.
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = (i / 4096) % 2 ? gen() : (i * 0x9E3779B97F4A7C15ull) >> 40;
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return out;
}

struct Setup {
    TempDir dir;
    fs::path archive = dir / "clang.tar.xz";

    Setup() {
        std::mt19937_64 gen(17);
        const fs::path tree = dir / "src" / "clang+llvm";
        fs::create_directories(tree / "bin");
        fs::create_directories(tree / "include");
        std::size_t total = 0;
        for (int i = 0; total < kTreeBytes / 2; ++i) {
            const std::size_t n = 24u << 20;
            velquor::testing::write_file(tree / "bin" / ("tool" + std::to_string(i)), bytes_like_a_binary(n, gen));
            total += n;
        }
        const std::string header = "#pragma once\n// a header of the toolchain's own\nint f(int x);\n";
        for (int i = 0; total < kTreeBytes; ++i) {
            const fs::path sub = tree / "include" / ("d" + std::to_string(i / 200));
            fs::create_directories(sub);
            std::string text;
            while (text.size() < 20000) text += header + std::to_string(gen()) + "\n";
            velquor::testing::write_file(sub / ("h" + std::to_string(i) + ".h"), text);
            total += text.size();
        }
        const fs::path tar = dir / "clang.tar";
        velquor::testing::run_tool({"tar", "-C", (dir / "src").string(), "-cf", tar.string(), "clang+llvm"},
                                   dir / "tar.log");
        velquor::testing::run_tool({"xz", "-T1", "-6", tar.string()}, dir / "xz.log");
        fs::remove_all(dir / "src");
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_VelquorExtractTarXz(benchmark::State& state) {
    Setup& s = setup();
    int round = 0;
    for (auto _ : state) {
        const fs::path out = s.dir / ("ours" + std::to_string(round++));
        fs::create_directories(out);
        velquor::archive::extract_archive(s.archive, velquor::archive::ArchiveKind::TarXz, out);
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

void BM_TarXJf(benchmark::State& state) {
    Setup& s = setup();
    int round = 0;
    for (auto _ : state) {
        const fs::path out = s.dir / ("tar" + std::to_string(round++));
        fs::create_directories(out);
        velquor::testing::run_tool({"tar", "-xJf", s.archive.string(), "-C", out.string()}, s.dir / "untar.log");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_VelquorExtractTarXz)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_TarXJf)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
