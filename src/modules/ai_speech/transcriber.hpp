#pragma once
// The calls the speech engine makes into a speech-recognition library, one
// object per library. The engine builds a context from the model file's
// bytes, a decoding state of it, runs the samples, reads the segments and
// frees both on every path. An adapter over the library sets what this
// interface does not carry: no GPU, no flash attention, no token timestamps,
// 128 MiB of alignment memory, and library logging discarded.
#include <cstdint>
#include <span>
#include <string_view>

namespace velquor::ai_speech {

// Opaque to the engine; owned by the library.
struct EngineContext;
struct EngineState;

// One run's settings on top of the library's defaults for beam search.
struct RunSettings {
    unsigned threads = 2;
    int beam_size = 5;
    float patience = -1.0f;
    std::string_view language = "en";
    // Asked while the run computes; true stops it (the run then fails).
    bool (*abort)(void* data) = nullptr;
    void* abort_data = nullptr;
};

class Transcriber {
public:
    virtual ~Transcriber() = default;
    // Null when the bytes are no model the library can load.
    virtual EngineContext* init_context(std::span<const std::uint8_t> model) = 0;
    // Null when no decoding state can be made.
    virtual EngineState* init_state(EngineContext* context) = 0;
    // 0 on success, else the library's error code.
    virtual int run(EngineContext* context, EngineState* state, const RunSettings& settings,
                    std::span<const float> samples) = 0;
    virtual int segment_count(EngineState* state) = 0;
    // Null when the segment's text is missing.
    virtual const char* segment_text(EngineState* state, int index) = 0;
    virtual void free_state(EngineState* state) noexcept = 0;
    virtual void free_context(EngineContext* context) noexcept = 0;
};

}  // namespace velquor::ai_speech
