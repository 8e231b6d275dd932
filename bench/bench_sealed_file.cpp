// Sealing and opening throughput of the offline areas' sealed files
// (AES-256-GCM with a fresh nonce and an associated text), through the key
// cell as the vault and the labs use it. Compare with
// `openssl speed -evp aes-256-gcm` via bench/sealed_file_vs_openssl.sh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/offline_keys/key_cell.hpp"
#include "modules/offline_keys/sealed_file.hpp"

namespace {

using velquor::SecretBytes;
using velquor::offline_keys::KeyCell;
using velquor::offline_keys::SealedFileRules;

const SealedFileRules kRules{12, "too short", "not authentic", "cannot encrypt"};
constexpr std::string_view kAssociated = "42:notes:0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

KeyCell& cell() {
    static KeyCell c([] { return SecretBytes(std::vector<std::uint8_t>(32, 0x42)); });
    return c;
}

void BM_Seal(benchmark::State& state) {
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        auto sealed = velquor::offline_keys::seal_file(cell(), kRules, kAssociated, plain);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Open(benchmark::State& state) {
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    const auto sealed = velquor::offline_keys::seal_file(cell(), kRules, kAssociated, plain);
    for (auto _ : state) {
        auto opened = velquor::offline_keys::open_sealed_file(cell(), kRules, kAssociated, sealed);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// What a fresh output buffer of the same size costs alone: at 64 MiB glibc
// maps new pages for every call, so page faults show in the figures above.
void BM_FreshBuffer(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(state.range(0)));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Seal)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshBuffer)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
