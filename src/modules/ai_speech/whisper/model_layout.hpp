#pragma once
// Whether bytes hold a whole whisper.cpp model container: the "ggml" magic,
// the eleven hyper-parameters, the mel filter bank, the vocabulary and then
// whole tensors up to the last byte.
//
// whisper.cpp's loader does not check that each read got its bytes: a file
// cut before its first tensor is read partly from memory it never wrote,
// and one cut inside the last tensor loads with that tensor half filled.
// The engine hands the library only files this check passes. It looks at
// the container only; whether the shapes fit the hyper-parameters is the
// loader's to judge.
#include <cstdint>
#include <span>

namespace velquor::ai_speech {

bool whisper_model_layout_ok(std::span<const std::uint8_t> bytes);

}  // namespace velquor::ai_speech
