#pragma once
// An AI runtime over a temp data folder, trusting the test minisign key and
// the test CA, with a clock the test moves, and signed download lists.
#include <fmt/core.h>

#include <memory>
#include <optional>
#include <string>

#include "fixtures/http_origin.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/test_app.hpp"
#include "fixtures/test_tls.hpp"
#include "modules/ai_runtime/ai_runtime.hpp"
#include "util/base64.hpp"
#include "util/manual_clock.hpp"

namespace velquor::testing {

inline json::Object plugins_with_key(const std::string& public_key_file) {
    json::Object updater;
    updater.insert_or_assign("pubkey", json::Value(base64_encode(public_key_file)));
    json::Object plugins;
    plugins.insert_or_assign("updater", json::Value(std::move(updater)));
    return plugins;
}

// A valid list; `extra_models` is spliced into "models" after the first one.
inline std::string manifest_json(std::uint64_t serial, const std::string& extra_models = "",
                                 const std::string& build = "b100") {
    const std::string sha(64, 'a');
    return fmt::format(
        R"({{"schema":1,"serial":{},"runtime":{{"build":"{}","backends":{{"linux-x64":{{"cpu":)"
        R"({{"url":"https://h.example/llama-{}-bin-linux-cpu-x64.zip","bytes":1000,"sha256":"{}","exe":"llama-server"}}}}}}}},)"
        R"("models":[{{"id":"m1","url":"https://h.example/m1.gguf","bytes":5000,"sha256":"{}","rank":0}}{}]}})",
        serial, build, build, sha, sha, extra_models);
}

// The signature file as the list's host serves it: base64 of minisign's file.
inline std::string signature_for(std::string_view list, MinisignForm form = MinisignForm::Prehashed) {
    return base64_encode(test_signing_key().sign(list, form, "timestamp:1"));
}

struct AiTestRig {
    TestApp app;
    // The wall clock starts at the real time: file times are compared with it.
    ManualClock clock{system_clock().wall_ms(), 10'000'000ull};
    std::optional<std::uint64_t> free_bytes;
    std::shared_ptr<ai_runtime::AiRuntime> ai_runtime;

    explicit AiTestRig(std::string manifest_url = "https://127.0.0.1:9/ai/velquor/manifest.v2.json",
                       bool with_key = true, std::chrono::milliseconds silence = std::chrono::seconds(45)) {
        ai_runtime::AiRuntimeSettings s;
        s.manifest_url = std::move(manifest_url);
        if (with_key) s.plugins = plugins_with_key(test_signing_key().public_key_file());
        s.ca_file = test_tls().ca_certificate;
        s.clock = std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &clock);
        s.free_space = [this](const std::filesystem::path&) { return free_bytes; };
        s.tick = std::chrono::milliseconds(50);
        s.silence_limit = silence;
        ai_runtime = ai_runtime::init_ai_runtime(app.app, std::move(s));
    }

    // The "ai:model:progress" payloads sent so far.
    std::vector<std::string> progress() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : app.sink->events()) {
            if (name == "ai:model:progress") out.push_back(payload);
        }
        return out;
    }
};

}  // namespace velquor::testing
