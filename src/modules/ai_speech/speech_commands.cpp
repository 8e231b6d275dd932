/*
 * Carries out the speech commands by joining the download list, the installed files and the speech
 * engine. The commands that need a pack fetch it first and pass it to the steps that follow, while
 * the status command treats a failed fetch as nothing offered. File reading and transcription run
 * on the blocking pool, and their failures are caught there and thrown again as one plain text. A
 * transcription goes through cheap checks, decoding, the wait for the engine's permit, the run and
 * the clean-up of the text, in that order.
 */
#include "modules/ai_speech/speech_commands.hpp"

#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/model_install.hpp"
#include "modules/ai_runtime/runtime_install.hpp"
#include "modules/ai_speech/transcript_text.hpp"
#include "modules/ai_speech/wav_decode.hpp"
#include "platform/system_facts.hpp"
#include "runtime/runtime.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_speech {
namespace {

[[noreturn]] void fail(std::string_view text) { throw Error(std::string(text)); }

// Runs the step; a failure goes on as its own message only.
template <typename F>
decltype(auto) message_only(F&& step) {
    try {
        return std::forward<F>(step)();
    } catch (const Error& e) {
        // A new Error built from the context alone leaves the cause behind. The step has to be
        // synchronous, since a coroutine's failure would only appear when awaited, outside this
        // try.
        throw Error(e.context());
    }
}

}  // namespace

std::optional<std::uint64_t> base64_decoded_size(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Four characters carry three bytes, and each closing "=" takes one away: "TWE=" gives 3 - 1 =
    // 2 and "TQ==" gives 3 - 2 = 1. Empty text gives 0.
    std::uint64_t size = text.size() / 4 * 3;
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    return size;
}

runtime::Task<SpeechStatus> speech_status(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime) {
    std::optional<types::ai::AiManifest> list;
    try {
        list = co_await ai_runtime::fetch_manifest(*ai_runtime, false);
    } catch (const std::exception& e) {
        log::debug(kLogTarget, "[ai] speech status without a download list ({})", e.what());
    }
    // An absent list and a list without a pack both end here, with the default status of all false
    // and zero.
    if (!list || !list->speech) co_return SpeechStatus{};
    co_return speech_pack_status(*ai_runtime, *list->speech);
}

runtime::Task<SpeechStatus> speech_download(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime) {
    // Taken first: a cancel made while the list is fetched stops this download too.
    const std::uint64_t snapshot = ai_runtime->cancel_counter->load();
    const AiSpeechPack pack = co_await speech_pack(*ai_runtime, true);
    // Both installs get the same earlier counter value, so a cancel between them is still noticed
    // by the second.
    co_await ai_runtime::ensure_runtime_installed(*ai_runtime, snapshot, pack.build, "face", pack.face);
    co_await ai_runtime::install_model_file(*ai_runtime, pack.model, snapshot);
    co_return speech_pack_status(*ai_runtime, pack);
}

runtime::Task<SpeechStatus> speech_remove(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime) {
    const AiSpeechPack pack = co_await speech_pack(*ai_runtime, false);
    message_only([&] { remove_speech_files(*ai_runtime, pack); });
    co_return speech_pack_status(*ai_runtime, pack);
}

runtime::Task<ByteBuffer> speech_face_file(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime, std::string which) {
    const AiSpeechPack pack = co_await speech_pack(*ai_runtime, false);
    // The captures are references into this coroutine's frame, which stays alive because the call
    // is awaited before the function goes on.
    auto read = [&ai_runtime, &pack, &which] { return read_face_file(*ai_runtime, pack, which); };
    ByteBuffer bytes;
    std::string failure;
    try {
        bytes = co_await ai_runtime->rt.spawn_blocking(std::move(read));
    } catch (const Error& e) {
        failure = e.context();
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "[ai] reading a face check file stopped: {}", e.what());
        failure = "The face check files could not be read";
    }
    if (!failure.empty()) throw Error(failure);
    co_return bytes;
}

runtime::Task<std::string> speech_transcribe(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime,
                                             std::shared_ptr<SpeechEngine> engine, std::string wav) {
    const AiSpeechPack pack = co_await speech_pack(*ai_runtime, false);
    if (!ai_runtime::model_installed(*ai_runtime, pack.model)) fail(kModelNotHere);

    // The size comes from the text's length, so an oversized recording is
    // refused before anything is decoded.
    const std::optional<std::uint64_t> size = base64_decoded_size(wav);
    // The limit is inclusive. Text of 178,956,972 characters decodes to 134,217,729 bytes without
    // padding and is refused, but with one "=" it is exactly 134,217,728 and passes.
    if (!size || *size > kLargestRecording) fail(kRecordingUnreadable);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = base64_decode(wav);
    } catch (const Error&) {
        fail(kRecordingUnreadable);
    }
    // Swapping with an empty string gives the buffer back at once, where clear() could keep its
    // capacity. The encoded text would otherwise stay in memory through the whole run.
    std::string().swap(wav);
    const std::filesystem::path model = ai_runtime::model_file_path(*ai_runtime, pack.model.id);
    if (!cpu_supports_speech()) fail(kProcessorCannot);
    std::vector<float> samples = decode_wav_16k_mono(bytes);
    std::vector<std::uint8_t>().swap(bytes);

    // Checked before the permit is asked for, so a build without the library answers at once
    // instead of waiting its turn.
    if (!engine->transcriber) fail(kNotInThisBuild);
    SpeechPermit permit = co_await acquire_permit(*engine);
    // At 16,000 samples a second there are 16 to the millisecond, so 32,000 samples log as 2000
    // ms.
    log::info(kLogTarget, "[ai] transcribing {} ms of audio", samples.size() / 16);
    std::uint64_t cores = platform::probe_memory_and_cores().logical_cores;
    // Zero stands for an unknown count here; the assumed 4 leads engine_threads to choose 2
    // threads.
    if (cores == 0) cores = 4;
    TranscriptionJob job{model, std::move(samples), std::move(permit), cores, engine->transcription_limit, engine->clock};
    std::shared_ptr<Transcriber> transcriber = engine->transcriber;
    // The job is moved into the call's own parameter when the work runs, so the permit is given
    // back as the call ends and not when this coroutine does.
    auto work = [&transcriber, &job](const runtime::CancelToken& stop) {
        return transcribe_blocking(*transcriber, std::move(job), stop);
    };
    std::string raw;
    std::string failure;
    try {
        raw = co_await ai_runtime->rt.spawn_blocking(std::move(work));
    } catch (const Error& e) {
        failure = e.context();
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "[ai] transcription stopped: {}", e.what());
        failure = kEngineStopped;
    }
    if (!failure.empty()) throw Error(failure);
    co_return clean_transcript(raw);
}

}  // namespace velquor::ai_speech
