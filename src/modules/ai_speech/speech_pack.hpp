#pragma once
// The speech pack of the download list: the gate every speech command goes
// through, what is on disk of it, its removal, and the face-check files the
// front end reads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "platform/cpu_features.hpp"
#include "runtime/task.hpp"
#include "types/ai/manifest.hpp"
#include "util/byte_buffer.hpp"
#include "util/json/record.hpp"

namespace velquor::ai_speech {

using types::ai::AiSpeechPack;

inline constexpr std::string_view kNoSpeechPack = "Offline interviews aren't available yet.";
inline constexpr std::string_view kFaceFilesMissing = "The face check files are missing";

struct SpeechStatus {
    bool offered = false;
    bool ready = false;
    std::uint64_t bytes_needed = 0;
    std::uint64_t bytes_on_disk = 0;
    friend bool operator==(const SpeechStatus&, const SpeechStatus&) = default;
};

constexpr auto json_record(json::Tag<SpeechStatus>) {
    using json::field;
    return json::record("SpeechStatus",
                        field("offered", &SpeechStatus::offered),
                        field("ready", &SpeechStatus::ready),
                        field("bytesNeeded", &SpeechStatus::bytes_needed),
                        field("bytesOnDisk", &SpeechStatus::bytes_on_disk));
}

// AVX, AVX2, FMA, F16C and BMI2 all present (the AVX ones only when the OS
// saves their registers). The host's features are read once.
bool cpu_supports_speech(const platform::CpuFeatures& features);
bool cpu_supports_speech();

// Whether this build carries the speech-recognition library
// (-DVELQUOR_SPEECH=OFF leaves it out).
bool speech_engine_in_build();

// The list's speech pack (force: from the network, not a young cache).
// Throws velquor::Error with the fetch failure's own message, or
// "Offline interviews aren't available yet." when the list has none.
runtime::Task<AiSpeechPack> speech_pack(ai_runtime::AiRuntime& ai_runtime, bool force);

// What is installed and still to come; all false and 0 when speech input
// cannot run here (`can_run` false). The second form asks this processor
// and this build.
SpeechStatus speech_pack_status(const ai_runtime::AiRuntime& ai_runtime, const AiSpeechPack& pack, bool can_run);
SpeechStatus speech_pack_status(const ai_runtime::AiRuntime& ai_runtime, const AiSpeechPack& pack);

// The model's files, then the pack's build folder with the face files.
// Throws velquor::Error ("could not remove {}: {}", or "Could not remove
// the offline interview files" with the I/O error as cause).
void remove_speech_files(const ai_runtime::AiRuntime& ai_runtime, const AiSpeechPack& pack);

// "loader", "wasm" or "model" (exactly) from the face folder. Throws
// velquor::Error: "unknown face check file", "the face check has no
// folder", or "The face check files are missing" (I/O error as cause).
// Blocking.
ByteBuffer read_face_file(const ai_runtime::AiRuntime& ai_runtime, const AiSpeechPack& pack,
                                         std::string_view which);

}  // namespace velquor::ai_speech
