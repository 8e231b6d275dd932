#pragma once
// A speech library stand-in: scripted results, every context and state it
// hands out counted until freed.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "modules/ai_speech/transcriber.hpp"

namespace velquor::testing {

struct FakeTranscriber : ai_speech::Transcriber {
    bool context_fails = false;
    bool state_fails = false;
    int result = 0;
    // Texts of the segments; a null entry stands for a missing text.
    std::vector<const char*> segments;
    // When set, run() asks the abort check until it says stop, then fails with this.
    std::optional<int> run_until_aborted;
    // Called inside run(), before it answers (to block, count, throw).
    std::function<void()> during_run;

    std::atomic<int> live_contexts{0}, live_states{0}, runs{0};
    std::vector<std::uint8_t> model_seen;
    ai_speech::RunSettings settings_seen;
    std::size_t samples_seen = 0;

    ai_speech::EngineContext* init_context(std::span<const std::uint8_t> model) override {
        model_seen.assign(model.begin(), model.end());
        if (context_fails) return nullptr;
        ++live_contexts;
        return reinterpret_cast<ai_speech::EngineContext*>(&context_tag);
    }
    ai_speech::EngineState* init_state(ai_speech::EngineContext*) override {
        if (state_fails) return nullptr;
        ++live_states;
        return reinterpret_cast<ai_speech::EngineState*>(&state_tag);
    }
    int run(ai_speech::EngineContext*, ai_speech::EngineState*, const ai_speech::RunSettings& s,
            std::span<const float> samples) override {
        ++runs;
        settings_seen = s;
        samples_seen = samples.size();
        if (during_run) during_run();
        if (run_until_aborted) {
            while (!s.abort(s.abort_data)) std::this_thread::yield();
            return *run_until_aborted;
        }
        return result;
    }
    int segment_count(ai_speech::EngineState*) override { return static_cast<int>(segments.size()); }
    const char* segment_text(ai_speech::EngineState*, int i) override { return segments[static_cast<std::size_t>(i)]; }
    void free_state(ai_speech::EngineState*) noexcept override { --live_states; }
    void free_context(ai_speech::EngineContext*) noexcept override { --live_contexts; }

private:
    int context_tag = 0, state_tag = 0;
};

}  // namespace velquor::testing
