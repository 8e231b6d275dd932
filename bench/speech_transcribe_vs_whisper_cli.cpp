// Transcription of a 30 s recording by the app's speech engine (model read,
// context and state built, beam search run, segments read) beside the same
// model and recording run by whisper.cpp's own command-line example
// (whisper-cli, built from the same source with the same flags and the same
// run parameters: beam 5, English, no flash attention, the same threads, and
// one decoder when a window is sampled again at a higher temperature: the
// library's beam-search defaults leave best_of unset, which means one, while
// whisper-cli asks for five unless told).
// The model is the tests' tiny random-weights one. Ours is timed from
// reading the WAV file, decoding it included, as whisper-cli reads and
// decodes it; whisper-cli's figure also holds its process start (a static
// program: milliseconds next to the transcription). Both use as many threads
// as CPUs this process may run on, so a pin (`taskset -c 2,3`) holds for
// both sides; the side that goes first alternates from pair to pair. The
// medians and the median of the per-pair ratios, with their spread, are
// printed.
//   taskset -c 2,3 build/release/bench/bench_speech_transcribe [PAIRS]
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "util/deadline.hpp"
#include "util/whole_file.hpp"
#include "fixtures/tiny_whisper_model.hpp"
#include "modules/ai_speech/speech_engine.hpp"
#include "modules/ai_speech/wav_decode.hpp"
#include "modules/ai_speech/whisper/whisper_transcriber.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace vt = velquor::testing;
namespace sp = velquor::ai_speech;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double run_cli(const std::string& model, const std::string& wav, unsigned threads) {
    const std::string t = std::to_string(threads);
    std::vector<std::string> args = {VELQUOR_WHISPER_CLI, "-m", model, "-f", wav, "-t", t, "-l", "en",
                                     "-bs", "5", "-bo", "1", "-nfa", "-np"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto started = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("whisper-cli");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double took = seconds_since(started);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "whisper-cli failed (status %d)\n", status);
        std::exit(1);
    }
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    vt::TempDir dir;
    const std::string model = (dir / "tiny.bin").string();
    const std::string wav = (dir / "30s.wav").string();
    vt::write_file(model, vt::tiny_whisper_model());
    vt::write_file(wav, vt::tone_wav(30));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const unsigned cpus = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? static_cast<unsigned>(CPU_COUNT(&allowed))
                              : std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = sp::engine_threads(std::max(1u, cpus));

    std::shared_ptr<sp::Transcriber> engine = sp::make_whisper_transcriber();
    velquor::runtime::CancelToken stop;
    std::string text;
    const auto run_ours = [&] {
        const auto started = Clock::now();
        const velquor::WholeFile file = velquor::read_whole_file(wav);
        if (file.error != 0) {
            std::fprintf(stderr, "cannot read the recording\n");
            std::exit(1);
        }
        const std::vector<float> samples = sp::decode_wav_16k_mono({file.bytes.data(), file.bytes.size()});
        text = sp::transcribe(*engine, model, samples, threads,
                              velquor::Deadline::in(velquor::system_clock(), std::chrono::hours(1)), stop);
        return seconds_since(started);
    };
    std::vector<double> ours, theirs, ratios;
    for (int i = 0; i < runs; ++i) {
        double o = 0, t = 0;
        if (i % 2 == 0) {
            o = run_ours();
            t = run_cli(model, wav, threads);
        } else {
            t = run_cli(model, wav, threads);
            o = run_ours();
        }
        ours.push_back(o);
        theirs.push_back(t);
        ratios.push_back(o / t);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("30 s recording, tiny random-weights model, %u threads on the %u CPUs allowed, %d pairs (medians)\n",
                threads, cpus, runs);
    std::printf("  speech engine  %8.3f s   (%zu bytes of text)\n", median(ours), text.size());
    std::printf("  whisper-cli    %8.3f s\n", median(theirs));
    std::printf("  ratio          %8.3f x   (median of the per-pair ratios, spread %.3f..%.3f)\n", median(ratios),
                *low, *high);
    return 0;
}
