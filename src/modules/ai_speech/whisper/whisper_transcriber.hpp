#pragma once
// The speech engine's calls carried out by whisper.cpp (with ggml), built
// into this program from source, CPU only.
//
// Guarantees:
// - the first call discards every message whisper.cpp and ggml would log
//   (each library's callback is installed once per process); nothing of
//   theirs reaches the console or the app's log;
// - a context is built from the model's bytes in memory, without a decoding
//   state (that is made separately), with no GPU, no flash attention, no
//   token timestamps and 128 MiB of alignment (DTW) memory;
// - a run starts from the library's beam-search defaults and sets only what
//   RunSettings carries (beam size, patience, language, threads, the abort
//   check) and turns every printout off;
// - the object holds nothing between calls and may be shared.
#include <memory>

#include "modules/ai_speech/transcriber.hpp"

namespace velquor::ai_speech {

std::shared_ptr<Transcriber> make_whisper_transcriber();

}  // namespace velquor::ai_speech
