/*
 * Adapts the Transcriber calls to whisper.cpp's C functions. init_context turns model bytes into a
 * context, init_state makes a decoding state for it, run fills that state with segments, and
 * segment_count and segment_text read them back. The caller owns both handles and gives them back
 * through free_state and free_context; the class itself has no fields.
 */
#include "modules/ai_speech/whisper/whisper_transcriber.hpp"

#include "modules/ai_speech/whisper/model_layout.hpp"

#include <ggml.h>
#include <whisper.h>

#include <mutex>
#include <string>

namespace velquor::ai_speech {
namespace {

constexpr std::size_t kAlignmentMemory = 134'217'728;

// The libraries hand every message here, and it goes no further.
void discard_message(ggml_log_level, const char*, void*) {}

void discard_library_logs() {
    static std::once_flag ggml_once;
    static std::once_flag whisper_once;
    std::call_once(ggml_once, [] { ggml_log_set(&discard_message, nullptr); });
    std::call_once(whisper_once, [] { whisper_log_set(&discard_message, nullptr); });
}

// EngineContext and EngineState are only names for the library's own pointers, so these casts hold
// just for handles that init_context and init_state returned.
whisper_context* context_of(EngineContext* c) { return reinterpret_cast<whisper_context*>(c); }
whisper_state* state_of(EngineState* s) { return reinterpret_cast<whisper_state*>(s); }

class WhisperTranscriber final : public Transcriber {
public:
    EngineContext* init_context(std::span<const std::uint8_t> model) override {
        if (!whisper_model_layout_ok(model)) return nullptr;
        whisper_context_params params{};
        params.use_gpu = false;
        params.flash_attn = false;
        params.gpu_device = 0;
        params.dtw_token_timestamps = false;
        params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
        params.dtw_n_top = -1;
        params.dtw_aheads = whisper_aheads{0, nullptr};
        params.dtw_mem_size = kAlignmentMemory;
        // The library only reads the buffer, while the call lasts.
        void* bytes = const_cast<std::uint8_t*>(model.data());
        return reinterpret_cast<EngineContext*>(
            whisper_init_from_buffer_with_params_no_state(bytes, model.size(), params));
    }

    EngineState* init_state(EngineContext* context) override {
        return reinterpret_cast<EngineState*>(whisper_init_state(context_of(context)));
    }

    int run(EngineContext* context, EngineState* state, const RunSettings& settings,
            std::span<const float> samples) override {
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
        params.beam_search.beam_size = settings.beam_size;
        params.beam_search.patience = settings.patience;
        // params keeps a bare pointer, so this copy must live until whisper_full_with_state
        // returns; it also ensures a closing zero.
        const std::string language(settings.language);
        params.language = language.c_str();
        params.n_threads = static_cast<int>(settings.threads);
        params.print_special = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.abort_callback = settings.abort;
        params.abort_callback_user_data = settings.abort_data;
        // Zero means success, other values a failure or an abort. The segments stay in the state,
        // and a later run on it replaces them.
        return whisper_full_with_state(context_of(context), state_of(state), params, samples.data(),
                                       static_cast<int>(samples.size()));
    }

    int segment_count(EngineState* state) override { return whisper_full_n_segments_from_state(state_of(state)); }

    const char* segment_text(EngineState* state, int index) override {
        // The text belongs to the state: copy it before the state is freed or run again.
        return whisper_full_get_segment_text_from_state(state_of(state), index);
    }

    // The context was made without a state of its own, so freeing it leaves the states from
    // init_state alone; they need their own call.
    void free_state(EngineState* state) noexcept override { whisper_free_state(state_of(state)); }
    void free_context(EngineContext* context) noexcept override { whisper_free(context_of(context)); }
};

}  // namespace

std::shared_ptr<Transcriber> make_whisper_transcriber() {
    // Installed before the transcriber exists, so model loading through it is already silent.
    discard_library_logs();
    return std::make_shared<WhisperTranscriber>();
}

}  // namespace velquor::ai_speech
