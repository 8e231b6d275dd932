/*
 * Runs one recording through the speech library and turns its segments into plain text. A caller
 * first waits for the engine's gate, then hands the permit over inside the job, so the next caller
 * can start only when that job is gone. The blocking part sets the deadline, loads the model,
 * makes a state, runs the samples and collects the text. The library polls a callback during the
 * run, which is how the deadline and the app's exit reach it.
 */
#include "modules/ai_speech/speech_engine.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_speech {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNoContext = "Failed to create a new whisper context.";

std::string engine_error_text(int code) {
    switch (code) {
        case -1: return "Failed to calculate the spectrogram for some reason.";
        case 7: return "Failed to run the encoder.";
        case 8: return "Failed to run the decoder.";
        default: return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

// The speech limit is strict: an answer done on its last millisecond is
// still in time.
bool strictly_past(const Deadline& deadline) { return deadline.clock().monotonic_ms() > deadline.at_ms(); }

// Frees what the library made, on every way out.
struct ContextHold {
    Transcriber& engine;
    EngineContext* context;
    ~ContextHold() { engine.free_context(context); }
};
struct StateHold {
    Transcriber& engine;
    EngineState* state;
    ~StateHold() { engine.free_state(state); }
};

}  // namespace

runtime::Task<SpeechPermit> acquire_permit(const SpeechEngine& engine) {
    // The gate is copied into the coroutine's frame before the wait, so the mutex outlives the
    // engine if that goes away while a caller is queued.
    std::shared_ptr<runtime::AsyncMutex> gate = engine.gate;
    runtime::AsyncMutex::Guard guard = co_await gate->lock();
    co_return SpeechPermit(std::move(gate), std::move(guard));
}

std::shared_ptr<SpeechEngine> init_speech_engine(const fs::path& ai_dir, std::shared_ptr<const Clock> clock,
                                                 std::shared_ptr<Transcriber> transcriber,
                                                 std::chrono::milliseconds transcription_limit) {
    const fs::path tmp = ai_dir / "speech_tmp";
    struct stat st {};
    // lstat describes the entry itself and not a link's target, which the branches below rely on.
    // When nothing can be found there, there is nothing to clear.
    if (::lstat(tmp.c_str(), &st) == 0) {
        // A file there cannot be cleared as a folder: logged, and the engine
        // is built all the same.
        std::error_code ec;
        if (S_ISLNK(st.st_mode)) {
            // The link goes, never what it points at.
            if (::unlink(tmp.c_str()) != 0) ec = std::error_code(errno, std::generic_category());
        } else if (!S_ISDIR(st.st_mode)) {
            ec = std::make_error_code(std::errc::not_a_directory);
        } else {
            fs::remove_all(tmp, ec);
        }
        if (ec) log::warn(kLogTarget, "[ai] could not clear old interview audio ({})", os_error_text(ec.value()));
    }
    return std::make_shared<SpeechEngine>(std::move(transcriber), std::move(clock), transcription_limit);
}

unsigned engine_threads(std::uint64_t cores) {
    // For example, 4 processors give 2 threads, 6 give 3, 12 give 6, and 32 give 16, which the cap
    // brings down to 8. An unknown count of 0 also gives 2.
    const std::uint64_t n = cores >= 6 ? cores / 2 : 2;
    return static_cast<unsigned>(std::min<std::uint64_t>(n, 8));
}

bool deadline_passed(void* watch) {
    if (!watch) return false;
    const auto& w = *static_cast<const RunWatch*>(watch);
    // The clock is read afresh at each call, so the library has to keep asking for a stop to take
    // effect. An exit counts even with time left.
    return strictly_past(w.deadline) || (w.stop && w.stop->is_cancelled());
}

Error speech_failure_message(const Deadline& deadline, std::string_view engine_error) {
    // The clock decides the text, not the error code. With a 900,000 ms limit, a failure at
    // exactly 900,000 ms still reports the engine's error and one at 900,001 ms reports the
    // timeout. A run stopped by the app's exit before then also reports the engine's error.
    if (strictly_past(deadline)) return Error(std::string(kTookTooLong));
    return Error(fmt::format("The speech engine could not read this answer ({})", engine_error));
}

std::string transcribe(Transcriber& engine, const fs::path& model, std::span<const float> samples, unsigned threads,
                       const Deadline& deadline, const runtime::CancelToken& stop) {
    EngineContext* context = nullptr;
    {
        WholeFile file = read_whole_file(model);
        if (file.error != 0)
            throw Error("The speech model could not be read", os_error_cause(file.error));
        context = engine.init_context(file.bytes);
    }  // the model's bytes go as soon as the context holds what it needs
    // Thrown before the holder exists, so free_context is not called with null.
    if (!context) throw Error(fmt::format("The speech model could not load ({})", kNoContext));
    ContextHold context_hold{engine, context};

    EngineState* state = engine.init_state(context);
    if (!state) throw Error(fmt::format("The speech engine could not start ({})", kNoContext));
    // Declared after the context's holder and so destroyed before it: the state is freed while the
    // context it was made from still exists.
    StateHold state_hold{engine, state};

    if (samples.empty()) throw speech_failure_message(deadline, "Input sample buffer was empty.");
    // The settings carry only a raw pointer to this watch, so it must stay in scope until run
    // returns.
    RunWatch watch{deadline, &stop};
    RunSettings settings;
    settings.threads = threads;
    settings.abort = &deadline_passed;
    settings.abort_data = &watch;
    const int result = engine.run(context, state, settings, samples);
    // Only a failed run is measured against the deadline. One that returns 0 keeps its transcript
    // even if the clock has just gone past.
    if (result != 0) throw speech_failure_message(deadline, engine_error_text(result));

    std::string transcript;
    const int segments = engine.segment_count(state);
    for (int i = 0; i < segments; ++i) {
        const char* text = engine.segment_text(state, i);
        if (!text) throw Error("The answer's words could not be read (Whisper returned a null pointer.)");
        // Invalid UTF-8 is replaced here, which the later clean-up counts on when it reads code
        // points. The line break keeps segments apart so that they can be judged one by one.
        transcript += utf8_lossy(text);
        transcript += '\n';
    }
    return transcript;
}

std::string transcribe_blocking(Transcriber& engine, TranscriptionJob job, const runtime::CancelToken& stop) {
    // The time starts when the blocking work does, so waiting for the permit or for a pool thread
    // does not use up the limit.
    const Deadline deadline = Deadline::in(*job.clock, job.limit);
    const unsigned threads = engine_threads(job.cores);
    // The job (samples, path, permit) is released on return, whatever the outcome.
    return transcribe(engine, job.model, job.samples, threads, deadline, stop);
}

}  // namespace velquor::ai_speech
