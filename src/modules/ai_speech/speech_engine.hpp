#pragma once
// The speech engine ("speech" state): one transcription at a time across the
// app, each on the blocking pool under a 900 s deadline, through the
// speech-recognition library behind Transcriber (whisper.cpp, see
// whisper/whisper_transcriber.hpp). A build without the library makes the
// engine without one, and speech_transcribe says so.
//
//   SpeechPermit permit = co_await acquire_permit(engine);    // waits its turn
//   TranscriptionJob job{model, std::move(samples), std::move(permit), cores};
//   auto work = [&](const CancelToken& stop) { return transcribe_blocking(*engine.transcriber, std::move(job), stop); };
//   std::string raw = co_await rt.spawn_blocking(std::move(work));
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ai_speech/transcriber.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/task.hpp"
#include "util/clock.hpp"
#include "util/deadline.hpp"
#include "util/error.hpp"

namespace velquor::ai_speech {

inline constexpr std::string_view kLogTarget = "app_lib::modules::ai_speech";
inline constexpr std::chrono::seconds kTranscriptionLimit{900};
inline constexpr std::string_view kTookTooLong = "The speech engine took too long";

// Built whole by init_speech_engine; nothing in it changes after.
struct SpeechEngine {
    SpeechEngine(std::shared_ptr<Transcriber> transcriber, std::shared_ptr<const Clock> clock,
                 std::chrono::milliseconds transcription_limit)
        : transcriber(std::move(transcriber)), transcription_limit(transcription_limit), clock(std::move(clock)) {}

    // One permit, never closed: whoever holds it may transcribe.
    const std::shared_ptr<runtime::AsyncMutex> gate = std::make_shared<runtime::AsyncMutex>();
    // The library's calls; none in a build without it.
    const std::shared_ptr<Transcriber> transcriber;
    // How long one transcription may run (tests shorten it), on this clock
    // (the app's; always set).
    const std::chrono::milliseconds transcription_limit;
    const std::shared_ptr<const Clock> clock;
};

// The permit of the gate, movable into the blocking job; it keeps the gate
// alive and gives the permit back when it goes.
class SpeechPermit {
public:
    SpeechPermit() = default;
    SpeechPermit(std::shared_ptr<runtime::AsyncMutex> gate, runtime::AsyncMutex::Guard guard)
        : gate_(std::move(gate)), guard_(std::move(guard)) {}
    bool held() const noexcept { return guard_.owns_lock(); }
    void release() { guard_.unlock(); }

private:
    std::shared_ptr<runtime::AsyncMutex> gate_;  // declared first: outlives the guard
    runtime::AsyncMutex::Guard guard_;
};

runtime::Task<SpeechPermit> acquire_permit(const SpeechEngine& engine);

// Clears "speech_tmp" in the AI folder (a failure is only logged) and makes
// the engine, whose limits are measured on `clock`. Never fails.
std::shared_ptr<SpeechEngine> init_speech_engine(const std::filesystem::path& ai_dir, std::shared_ptr<const Clock> clock,
                                                 std::shared_ptr<Transcriber> transcriber = nullptr,
                                                 std::chrono::milliseconds transcription_limit = kTranscriptionLimit);

struct TranscriptionJob {
    std::filesystem::path model;
    std::vector<float> samples;
    SpeechPermit permit;
    std::uint64_t cores = 0;
    std::chrono::milliseconds limit = kTranscriptionLimit;
    std::shared_ptr<const Clock> clock;  // the limit's; must be set
};

// Half the processors from 6 upwards, else 2; at most 8.
unsigned engine_threads(std::uint64_t cores);

// What a watched run is stopped by: the deadline, or the app's exit.
struct RunWatch {
    Deadline deadline;
    const runtime::CancelToken* stop = nullptr;
};
// The abort check handed to the library: true when the clock is strictly
// past the deadline or the exit has begun; false without a watch.
bool deadline_passed(void* watch);

// "The speech engine took too long" once the clock is strictly past the
// deadline, else "The speech engine could not read this answer ({engine_error})".
Error speech_failure_message(const Deadline& deadline, std::string_view engine_error);

// Reads the model, runs the samples, answers the segments' texts each
// followed by "\n". Context and state are freed on every path. Throws
// velquor::Error with the learner's text. Blocking.
std::string transcribe(Transcriber& engine, const std::filesystem::path& model, std::span<const float> samples,
                       unsigned threads, const Deadline& deadline, const runtime::CancelToken& stop);

// Deadline from now on the job's clock, the thread rule, transcribe; the permit goes back with
// the job whatever the outcome. Blocking.
std::string transcribe_blocking(Transcriber& engine, TranscriptionJob job, const runtime::CancelToken& stop);

}  // namespace velquor::ai_speech
