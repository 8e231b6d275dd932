// The engine over the real whisper.cpp, with a tiny random-weights model in
// the library's own format: it loads, runs, stops when told, says what a
// damaged model is, and keeps the library's messages off the console.
#include "modules/ai_speech/whisper/whisper_transcriber.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/tiny_whisper_model.hpp"
#include "modules/ai_speech/speech_engine.hpp"
#include "modules/ai_speech/wav_decode.hpp"

// whisper.cpp 1.9.1 frees a context whose model failed to load with a plain
// delete, so the model's tensors stay allocated (the "wrong shapes" case
// below). That is the library's leak, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:whisper_init_with_params_no_state\n"; }

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::ai_speech;
using velquor::testing::error_of;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

std::vector<float> tone(double seconds) {
    const std::string wav = vt::tone_wav(seconds);
    return decode_wav_16k_mono({reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()});
}

class WhisperEngine : public ::testing::Test {
protected:
    static inline std::string model_bytes = vt::tiny_whisper_model();
    vt::TempDir dir;
    fs::path model = dir / "speech.gguf";
    std::shared_ptr<Transcriber> engine = make_whisper_transcriber();
    runtime::CancelToken stop;

    void SetUp() override { vt::write_file(model, model_bytes); }
    std::string run(std::span<const float> samples, Deadline deadline = Deadline::in(system_clock(), 1h)) {
        return transcribe(*engine, model, samples, 2, deadline, stop);
    }
};

TEST_F(WhisperEngine, TranscribesARecordingSegmentBySegmentAndKeepsTheConsoleQuiet) {
    const std::vector<float> samples = tone(3);
    // Everything the libraries would print goes to stderr by default.
    const fs::path err_file = dir / "stderr";
    const int saved = ::dup(2);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    ::dup2(err, 2);
    std::string raw;
    std::string failure;
    try {
        raw = run(samples);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    ::dup2(saved, 2);
    ::close(saved);
    ::close(err);
    ASSERT_EQ(failure, "");
    ASSERT_FALSE(raw.empty()) << "the random weights still write out words";
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(vt::read_file(err_file), "") << "whisper.cpp and ggml logged";
    // The same model and samples give the same words.
    EXPECT_EQ(run(samples), raw);
}

TEST_F(WhisperEngine, DamagedModelsAreRefusedWithTheLoadText) {
    const std::vector<float> samples = tone(1);
    std::string bad_magic = model_bytes;
    bad_magic[0] = 'x';
    std::string bad_shape = model_bytes;
    bad_shape[8] = static_cast<char>(0xDB);  // an audio context of 1499 frames, which no tensor has
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not a model", "RIFF....WAVE"},
        {"bad magic", bad_magic},
        {"wrong shapes", bad_shape},
        {"header only", model_bytes.substr(0, 44)},
        {"cut inside the vocabulary", model_bytes.substr(0, 100'000)},
        {"cut inside the tensors", model_bytes.substr(0, model_bytes.size() / 2)},
        {"last tensor short", model_bytes.substr(0, model_bytes.size() - 1)},
    };
    for (const auto& [what, bytes] : cases) {
        vt::write_file(model, bytes);
        EXPECT_EQ(error_of([&] { (void)run(samples); }),
                  "The speech model could not load (Failed to create a new whisper context.)")
            << what;
    }
    fs::remove(model);
    EXPECT_EQ(error_of([&] { (void)run(samples); }),
              "The speech model could not be read (No such file or directory (os error 2))");
}

TEST_F(WhisperEngine, DeadlineAndExitStopALongRunPromptly) {
    // The random weights never finish a window, so any recording runs on;
    // a short one keeps the spectrogram, made before the first check, small.
    const std::vector<float> samples = tone(40);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { (void)run(samples, Deadline::in(system_clock(), 300ms)); }), "The speech engine took too long");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

    std::thread exit_begins([this] {
        std::this_thread::sleep_for(300ms);
        stop.cancel();
    });
    started = std::chrono::steady_clock::now();
    const std::string failure = error_of([&] { (void)run(samples); });
    exit_begins.join();
    EXPECT_TRUE(failure.starts_with("The speech engine could not read this answer (")) << failure;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST_F(WhisperEngine, NoSamplesNeverStartARun) {
    EXPECT_EQ(error_of([&] { (void)run({}); }),
              "The speech engine could not read this answer (Input sample buffer was empty.)");
}

}  // namespace
