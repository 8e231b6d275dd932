// Embedded front-end look-up: one perfect-hash probe and a streamed brotli
// decode into a fresh buffer, for a 10 MB script and a 17 MB incompressible
// file, next to `brotli -d` decoding the very same stored streams in the same
// run (process start and writing to /dev/null included), and next to the
// library's one-shot decoder as the floor.
//
//   cmake --preset release -B build/config-rel && cmake --build build/config-rel --target bench_assets
//   build/config-rel/bench/bench_assets --benchmark_min_time=2
//
// Setting up compresses both files at the tool's quality (about half a
// minute); it is not measured.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "built_table.hpp"
#include "config/front_end_assets.hpp"
#include "fixtures/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable. BM_BrotliCli hands it to posix_spawnp
// so that the child gets the same environment as this process.
extern char** environ;

namespace {

using velquor::asset_table::BuiltTable;
using velquor::config::FrontEndAssets;

// Exact decoded sizes, not estimates: BM_AssetGet compares every result with them, and
// BM_LibraryOneShot allocates its output buffer from them.
constexpr std::size_t kScriptBytes = 10'000'000;
constexpr std::size_t kNoiseBytes = 17'000'000;

// Repeats made-up assignment lines from a small vocabulary until the text is long enough, then
// cuts it to exactly `size` bytes. The seed is fixed, so a build measures the same text each time.
std::string script_text(std::size_t size) {
    static const char* words[] = {"function", "return", "const", "let", "props", "state", "value", "index",
                                  "length", "push", "map", "filter", "render", "children", "className", "module"};
    std::mt19937 rng(7);
    std::string out;
    // The loop may overshoot by part of one line. The longest possible line is 58 bytes, so 128
    // spare bytes spare the string a second allocation.
    out.reserve(size + 128);
    while (out.size() < size) {
        out += "  ";
        out += words[rng() % 16];
        out += ' ';
        out += words[rng() % 16];
        // Another compiler may evaluate the rng() calls within this expression in another order,
        // so rely on the length and the style of the text, not on its exact content.
        out += '_' + std::to_string(rng() % 5000) + " = " + words[rng() % 16] + "(" + words[rng() % 16] + ", " +
               std::to_string(rng() % 100000) + ");\n";
    }
    out.resize(size);
    return out;
}

std::string noise(std::size_t size) {
    std::mt19937_64 rng(17);
    std::string out(size, '\0');
    // Fills whole 8-byte words only; for a size that is not a multiple of 8, the last size % 8
    // bytes would stay zero. The 17,000,000 bytes used here are exactly 2,125,000 words.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// Shared input of all the benchmarks here. The directory is declared first, so it is destroyed
// last; the other members start empty and are filled in the constructor, once the source files
// exist.
struct Setup {
    velquor::testing::TempDir dir;
    BuiltTable built;
    velquor::config::AssetTableData data;
    FrontEndAssets assets;

    Setup() {
        std::filesystem::create_directories(dir / "front");
        velquor::testing::write_file(dir / "front" / "big.js", script_text(kScriptBytes));
        velquor::testing::write_file(dir / "front" / "noise.bin", noise(kNoiseBytes));
        velquor::testing::write_file(dir / "front" / "index.html", "<!DOCTYPE html><script src=\"/big.js\"></script>");
        // Each step needs the one before it: the table is built from the files on disk, its data
        // comes from the table, and the look-up object is made from that data.
        built = velquor::asset_table::build_table(dir / "front", VELQUOR_SOURCE_DIR "/config/icons/icon.ico");
        data = built.data();
        assets = FrontEndAssets(data);
        std::filesystem::create_directories(dir / "stored");
        for (const auto& a : assets.enumerate()) {
            // Keys start with a slash, so "/big.js" becomes stored/big.js.br. The stream is a
            // temporary, closed at the end of the statement, so each file is complete before
            // brotli opens it.
            std::ofstream(dir / ("stored" + std::string(a.key) + ".br"), std::ios::binary)
                .write(reinterpret_cast<const char*>(a.stored.data()), static_cast<std::streamsize>(a.stored.size()));
        }
    }

    // Finds the compressed bytes of a key by walking the whole listing, and throws when the key is
    // absent. The benchmarks call it outside their timed loops, so the slow search costs nothing.
    std::span<const std::uint8_t> stored(std::string_view key) const {
        for (const auto& a : assets.enumerate()) {
            if (a.key == key) return a.stored;
        }
        throw std::runtime_error("no such key");
    }
};

// Built by the first benchmark that asks and then reused. Call it before the timed loop, or that
// benchmark's first iteration would include the compression.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_AssetGet(benchmark::State& state, const char* key, std::size_t size) {
    auto& s = setup();
    for (auto _ : state) {
        auto bytes = s.assets.get(key);
        if (!bytes || bytes->size() != size) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(bytes->data());
    }
    state.counters["stored_bytes"] = static_cast<double>(s.stored(key).size());
    // The rate counts decoded bytes, as in the two benchmarks below, so all three can be compared.
    // The compressed size appears only in the counter.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_LibraryOneShot(benchmark::State& state, const char* key, std::size_t size) {
    auto stored = setup().stored(key);
    // Allocated once outside the loop, so this measures decoding without the cost of a fresh
    // buffer.
    std::vector<std::uint8_t> out(size);
    for (auto _ : state) {
        // The decoder reads n as the room available and overwrites it with the decoded length, so
        // it must be set again for each call.
        std::size_t n = out.size();
        if (BrotliDecoderDecompress(stored.size(), stored.data(), &n, out.data()) != BROTLI_DECODER_RESULT_SUCCESS) {
            state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_BrotliCli(benchmark::State& state, const char* key, std::size_t size) {
    auto& s = setup();
    std::string file = (s.dir / ("stored" + std::string(key) + ".br")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Runs in the child and opens /dev/null as its descriptor 1, which is where -c sends the
    // decoded bytes.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("brotli"), const_cast<char*>("-d"), const_cast<char*>("-c"), file.data(),
                    nullptr};
    for (auto _ : state) {
        pid_t pid;
        // posix_spawnp returns an error number instead of setting errno. After a failure pid holds
        // no child, so the loop must end before waitpid.
        if (posix_spawnp(&pid, "brotli", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start brotli");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("brotli -d failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK_CAPTURE(BM_AssetGet, script_10MB, "/big.js", kScriptBytes)->Unit(benchmark::kMillisecond);
// The decoding happens in a child process, whose CPU time is not counted as this process's own, so
// the rate has to come from wall-clock time.
BENCHMARK_CAPTURE(BM_BrotliCli, script_10MB, "/big.js", kScriptBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryOneShot, script_10MB, "/big.js", kScriptBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssetGet, incompressible_17MB, "/noise.bin", kNoiseBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BrotliCli, incompressible_17MB, "/noise.bin", kNoiseBytes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryOneShot, incompressible_17MB, "/noise.bin", kNoiseBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
