#pragma once
// The one recording form speech input accepts: a RIFF/WAVE file of 16-bit
// PCM, one channel, 16,000 samples per second. Little-endian throughout.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velquor::ai_speech {

inline constexpr std::string_view kRecordingUnreadable = "That recording can't be read.";

// The samples of the last "data" chunk, each 16-bit value s as s / 32768.
// Throws velquor::Error(kRecordingUnreadable) for anything else: a chunk
// running past the end, no accepted "fmt " chunk (one under 16 bytes is
// ignored; a later one decides anew), or no "data" chunk.
std::vector<float> decode_wav_16k_mono(std::span<const std::uint8_t> bytes);

}  // namespace velquor::ai_speech
