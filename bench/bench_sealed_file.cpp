// Sealing and opening throughput of the offline areas' sealed files
// (AES-256-GCM with a fresh nonce and an associated text), through the key
// cell as the vault and the labs use it. bench/sealed_file_vs_openssl.sh
// sets these beside `openssl speed -evp aes-256-gcm` in the same run.
//   BM_Seal        a fresh sealed buffer per call (a vault item)
//   BM_SealInto    into one kept buffer
//   BM_SealInPlace in the buffer the plaintext was received into (large files)
//   BM_Open        a fresh plaintext buffer per call
//   BM_OpenInPlace in the buffer the sealed file was read into
//   BM_SealFresh   the vault's save: a record head and its value sealed from
//                  where they lie into a buffer made for the call (its room
//                  freshly mapped, as in the app)
//   BM_OpenFresh   the vault's read: the item file (in the page cache) read
//                  piece by piece into a buffer made for the call (freshly
//                  mapped, as in the app) and opened there (the vault then
//                  moves the value out, wiping it behind: that is part of
//                  BM_VaultGet). A large file is read ahead on a second
//                  thread, so this and BM_VaultGet are timed by the clock on
//                  the wall, not by this thread's processor time.
//   BM_FreshBuffer a buffer made for the call, each page touched once and
//                  given back: what the fresh cases pay the system for
//                  their room (its zero-fill) before any sealing
//   BM_VaultPut    the whole vault save (sealing, writing, syncing): for
//                  information, no baseline
//   BM_VaultGet    the whole vault read, the value handed over as a string
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fixtures/credential_store_memory.hpp"
#include "fixtures/temp_dir.hpp"
#include "modules/offline_keys/key_cell.hpp"
#include "modules/offline_keys/sealed_file.hpp"
#include "modules/offline_keys/sealed_file_read.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "util/whole_file.hpp"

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

void bytes_done(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Seal(benchmark::State& state) {
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        auto sealed = velquor::offline_keys::seal_file(cell(), kRules, kAssociated, plain);
        benchmark::DoNotOptimize(sealed.data());
    }
    bytes_done(state);
}

void BM_SealInto(benchmark::State& state) {
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    std::vector<std::uint8_t> sealed;
    // Kept from an earlier call: its first touch is not part of sealing.
    velquor::offline_keys::seal_file_into(cell(), kRules, kAssociated, plain, sealed);
    for (auto _ : state) {
        velquor::offline_keys::seal_file_into(cell(), kRules, kAssociated, plain, sealed);
        benchmark::DoNotOptimize(sealed.data());
    }
    bytes_done(state);
}

void BM_SealInPlace(benchmark::State& state) {
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    std::vector<std::uint8_t> buffer(plain.size() + velquor::offline_keys::kSealOverhead);
    for (auto _ : state) {
        // The body received again into the kept buffer, outside the timing.
        state.PauseTiming();
        std::memcpy(buffer.data() + velquor::crypto::AesGcm::kNonceBytes, plain.data(), plain.size());
        state.ResumeTiming();
        velquor::offline_keys::seal_file_in_place(cell(), kRules, kAssociated, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    bytes_done(state);
}

void BM_Open(benchmark::State& state) {
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    const auto sealed = velquor::offline_keys::seal_file(cell(), kRules, kAssociated, plain);
    for (auto _ : state) {
        auto opened = velquor::offline_keys::open_sealed_file(cell(), kRules, kAssociated, sealed);
        benchmark::DoNotOptimize(opened.data());
    }
    bytes_done(state);
}

void BM_OpenInPlace(benchmark::State& state) {
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    const auto sealed = velquor::offline_keys::seal_file(cell(), kRules, kAssociated, plain);
    std::vector<std::uint8_t> read_buffer(sealed);
    for (auto _ : state) {
        // The file read again into the kept buffer, outside the timing.
        state.PauseTiming();
        std::memcpy(read_buffer.data(), sealed.data(), sealed.size());
        state.ResumeTiming();
        auto opened = velquor::offline_keys::open_sealed_file_in_place(cell(), kRules, kAssociated, read_buffer);
        benchmark::DoNotOptimize(opened.data());
    }
    bytes_done(state);
}

void BM_SealFresh(benchmark::State& state) {
    const std::vector<std::uint8_t> head(4 + 5, 0x05);
    const std::vector<std::uint8_t> value(static_cast<std::size_t>(state.range(0)), 0x5a);
    const std::span<const std::uint8_t> record[] = {head, value};
    for (auto _ : state) {
        velquor::ByteBuffer sealed;
        velquor::offline_keys::seal_file_pieces(cell(), kRules, kAssociated, record, sealed);
        benchmark::DoNotOptimize(sealed.data());
    }
    bytes_done(state);
}

// An item file of `size` bytes in the page cache.
std::filesystem::path sealed_item(std::int64_t size) {
    static velquor::testing::TempDir dir;
    const auto file = dir / ("item-" + std::to_string(size));
    if (std::filesystem::exists(file)) return file;
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(size), 0x5a);
    velquor::write_file_synced(file, velquor::offline_keys::seal_file(cell(), kRules, kAssociated, plain));
    return file;
}

void BM_OpenFresh(benchmark::State& state) {
    const auto file = sealed_item(state.range(0));
    for (auto _ : state) {
        velquor::offline_keys::SealedParts parts;
        if (velquor::offline_keys::read_and_open_sealed_file(file, cell(), kRules, kAssociated, parts) != 0) {
            state.SkipWithError("cannot read");
        }
        benchmark::DoNotOptimize(parts.text.data());
    }
    bytes_done(state);
}

void BM_FreshBuffer(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        velquor::ByteBuffer room;
        velquor::resize_for_overwrite(room, size);
        for (std::size_t at = 0; at < size; at += 4096) room[at] = 1;
        benchmark::DoNotOptimize(room.data());
    }
    bytes_done(state);
}

velquor::offline_vault::OfflineVault& vault() {
    static velquor::testing::TempDir dir;
    static auto v = velquor::offline_vault::init_offline_vault(
        dir.path(), std::make_shared<velquor::testing::MemoryCredentialStore>());
    return *v;
}

void BM_VaultPut(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
    velquor::offline_vault::vault_put(vault(), 1, "notes", "bench", value);
    for (auto _ : state) velquor::offline_vault::vault_put(vault(), 1, "notes", "bench", value);
    bytes_done(state);
}

void BM_VaultGet(benchmark::State& state) {
    velquor::offline_vault::vault_put(vault(), 1, "notes", "bench", std::string(static_cast<std::size_t>(state.range(0)), 'v'));
    (void)velquor::offline_vault::vault_get(vault(), 1, "notes", "bench");
    for (auto _ : state) {
        auto value = velquor::offline_vault::vault_get(vault(), 1, "notes", "bench");
        benchmark::DoNotOptimize(value->data());
    }
    bytes_done(state);
}

BENCHMARK(BM_Seal)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealInto)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealInPlace)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenInPlace)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealFresh)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenFresh)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FreshBuffer)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VaultPut)->Arg(1024)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VaultGet)->Arg(1024)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
