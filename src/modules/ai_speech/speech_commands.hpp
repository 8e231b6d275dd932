#pragma once
// The bodies of the speech commands. Each failure is the learner's text
// alone (the outermost message, never its causes).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "modules/ai_speech/speech_engine.hpp"
#include "modules/ai_speech/speech_pack.hpp"
#include "runtime/task.hpp"

namespace velquor::ai_speech {

inline constexpr std::uint64_t kLargestRecording = 134'217'728;
inline constexpr std::string_view kModelNotHere = "The offline interview download isn't on this computer.";
inline constexpr std::string_view kProcessorCannot = "This computer's processor can't write out answers offline.";
inline constexpr std::string_view kEngineStopped = "The speech engine stopped unexpectedly";
inline constexpr std::string_view kNotInThisBuild = "Speech recognition is not available in this build of the app.";

// Never fails: a list that cannot be had, or one without a pack, reads as
// not offered.
runtime::Task<SpeechStatus> speech_status(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime);
// Face files first, then the model; the list is fetched anew.
runtime::Task<SpeechStatus> speech_download(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime);
runtime::Task<SpeechStatus> speech_remove(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime);
runtime::Task<ByteBuffer> speech_face_file(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime, std::string which);
// The cleaned transcript of a base64 WAV recording.
runtime::Task<std::string> speech_transcribe(std::shared_ptr<ai_runtime::AiRuntime> ai_runtime,
                                             std::shared_ptr<SpeechEngine> engine, std::string wav);

// The decoded size of standard padded base64 text, from its length alone;
// nothing when the length is no multiple of 4.
std::optional<std::uint64_t> base64_decoded_size(std::string_view text);

}  // namespace velquor::ai_speech
