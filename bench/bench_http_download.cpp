// Downloading a 1 GiB file from a loopback HTTPS origin into a file: our
// client next to `curl -o` against the same server in the same run.
//
// bench/http_download_vs_curl.sh serves the file with nginx and passes
// VELQUOR_BENCH_URL and VELQUOR_BENCH_CA; without them the program serves a
// file of its own from the in-process test origin.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fixtures/http_origin.hpp"
#include "fixtures/run_tool.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_tls.hpp"
#include "net/http_client.hpp"

namespace {

using velquor::testing::HttpOrigin;
using velquor::testing::Route;
using velquor::testing::TempDir;

constexpr std::size_t kFileBytes = std::size_t{1} << 30;

struct Setup {
    TempDir dir;  // downloads (and the built-in source); removed when the program ends
    std::filesystem::path ours = dir / "ours.bin";
    std::filesystem::path curls = dir / "curl.bin";
    std::unique_ptr<HttpOrigin> origin;
    std::string url;
    std::string ca_file;

    Setup() {
        const char* url_env = std::getenv("VELQUOR_BENCH_URL");
        const char* ca_env = std::getenv("VELQUOR_BENCH_CA");
        if (url_env != nullptr && ca_env != nullptr) {
            url = url_env;
            ca_file = ca_env;
            return;
        }
        const auto source = dir / "source.bin";
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4099);
        int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (std::size_t done = 0; done < kFileBytes; done += block.size()) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                throw std::runtime_error("cannot write the source file");
            }
        }
        ::close(fd);
        origin = std::make_unique<HttpOrigin>(HttpOrigin::Scheme::Https);
        origin->route("/big.bin", Route::file(source));
        url = origin->url("/big.bin");
        ca_file = velquor::testing::test_tls().ca_certificate.string();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void check_size(const std::filesystem::path& file, benchmark::State& state) {
    if (std::filesystem::file_size(file) != kFileBytes) state.SkipWithError("incomplete download");
}

void BM_VelquorClient(benchmark::State& state) {
    Setup& s = setup();
    velquor::net::ClientSettings settings;
    settings.ca_file = s.ca_file;
    velquor::net::HttpClient client(settings);
    for (auto _ : state) {
        int fd = ::open(s.ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        velquor::net::ResponseHandlers handlers;
        handlers.on_data = [fd](std::string_view piece) {
            if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
                throw std::runtime_error("write failed");
            }
            return velquor::net::Flow::Continue;
        };
        client.send({.url = s.url}, handlers);
        ::close(fd);
        check_size(s.ours, state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_CurlTool(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        velquor::testing::run_tool({"curl", "-sS", "--fail", "--cacert", s.ca_file, "-o", s.curls.string(), s.url},
                                   s.dir / "curl.log");
        check_size(s.curls, state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// Run with --benchmark_enable_random_interleaving=true (the script does) so
// both see the same machine state.
BENCHMARK(BM_CurlTool)->Iterations(2)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelquorClient)->Iterations(2)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
