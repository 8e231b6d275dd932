// Serving lab files through the lab file server (index cached, each request
// reads the sealed file and opens it) next to reading the same plaintext, in
// the same process: one 50 MiB file against cat's read loop, and 2000 files of 4 KiB
// against a plain loop of open, read and close (`cat` maps and unmaps a
// 128 KiB buffer per file, which would flatter us).
// The large file is also set beside its floor: the same bytes sealed with
// OpenSSL directly, read whole into a buffer made for the call and opened
// there in one pass, which is all that serving it must do.
// Everything is read once before timing, so all figures come from the page
// cache. bench/lab_serve_vs_cat.sh prints requests per second and MB/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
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
#include "util/byte_buffer.hpp"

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

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
const std::string kFloorAad = "1:big.bin";

// `content` sealed with OpenSSL alone: nonce, ciphertext, tag.
std::string seal_with_openssl(const std::uint8_t* key, const std::uint8_t* nonce, const std::string& content) {
    std::string out(kNonceBytes + content.size() + kTagBytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::copy(nonce, nonce + kNonceBytes, bytes);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kFloorAad.data()),
                          static_cast<int>(kFloorAad.size())) == 1 &&
        EVP_EncryptUpdate(ctx, bytes + kNonceBytes, &n, reinterpret_cast<const unsigned char*>(content.data()),
                          static_cast<int>(content.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, bytes + kNonceBytes + n, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes + kNonceBytes + content.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("OpenSSL could not seal the floor's file");
    return out;
}

struct Setup {
    TempDir dir;  // removed when the program ends
    fs::path plain = dir / "plain";
    fs::path openssl_sealed = dir / "big.openssl";
    std::uint8_t floor_key[32] = {7, 1, 2, 3};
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
        const std::string big = pseudo_random(kBigBytes, 7);
        add("big.bin", big);
        const std::uint8_t nonce[kNonceBytes] = {9, 8, 7};
        const std::string floor_file = seal_with_openssl(floor_key, nonce, big);
        labs_ns::folders::write_file_synced(
            openssl_sealed, {reinterpret_cast<const std::uint8_t*>(floor_file.data()), floor_file.size()});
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
        velquor::testing::run_tool({"cat", openssl_sealed.string()}, "/dev/null");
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

// The large file's floor: the OpenSSL-sealed copy read whole into a buffer
// made for the call (as serving reads, without zero-filling it) and opened
// in place with OpenSSL's one pass.
void BM_ReadAndOpenLargeFile(benchmark::State& state) {
    Setup& s = setup();
    const std::string path = s.openssl_sealed.string();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            state.SkipWithError("cannot open the sealed copy");
            break;
        }
        velquor::ByteBuffer sealed;
        velquor::resize_for_overwrite(sealed, static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        for (ssize_t n; got < sealed.size() && (n = ::read(fd, sealed.data() + got, sealed.size() - got)) > 0;)
            got += static_cast<std::size_t>(n);
        ::close(fd);
        unsigned char* body = sealed.data() + kNonceBytes;
        const int body_size = static_cast<int>(got - kNonceBytes - kTagBytes);
        int n = 0;
        const bool ok =
            EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, s.floor_key, sealed.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kFloorAad.data()),
                              static_cast<int>(kFloorAad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, body, &n, body, body_size) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, body + body_size) == 1 &&
            EVP_DecryptFinal_ex(ctx, body + n, &n) == 1;
        if (!ok) {
            state.SkipWithError("the sealed copy did not open");
            break;
        }
        benchmark::DoNotOptimize(sealed.data());
    }
    EVP_CIPHER_CTX_free(ctx);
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
BENCHMARK(BM_ReadAndOpenLargeFile)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeSmallFiles)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeSmallFiles)->MinTime(1)->Repetitions(5)->UseRealTime()->Threads(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatSmallFiles)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLoopSmallFiles)->MinTime(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
