// Transcription through the headless door with the real engine: a tiny
// random-weights whisper.cpp model (fixtures/tiny_whisper_model.hpp) is the
// speech pack's model, downloaded from a loopback origin like a real one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "crypto/digest.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/speech_manifest.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_tls.hpp"
#include "fixtures/tiny_whisper_model.hpp"
#include "headless_process.hpp"
#include "modules/ai_speech/speech_pack.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"
#include "util/log/app_log_settings.hpp"

namespace speech_engine_door {
namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace vt = velquor::testing;
using vt::HttpOrigin;
using vt::Route;

constexpr std::string_view kListPath = "/ai/velquor/manifest.v2.json";

const std::string& tiny_model() {
    static const std::string m = vt::tiny_whisper_model();
    return m;
}

std::string wav_args(double seconds) { return R"({"wav":")" + base64_encode(vt::tone_wav(seconds)) + R"("})"; }

class SpeechEngineHeadless : public ::testing::Test {
protected:
    vt::TempDir root;
    vt::TempDir files;
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    vt::SpeechPackFixture pack;
    std::unique_ptr<vt::HeadlessProcess> door;

    void SetUp() override {
        if (!ai_speech::speech_engine_in_build()) GTEST_SKIP() << "built without the speech engine";
        if (!ai_speech::cpu_supports_speech()) GTEST_SKIP() << "this processor lacks what speech input needs";
        const std::string face = vt::face_archive(files.path(), pack.face_exe);
        pack.face_url = origin.url("/face.tar.gz");
        pack.face_bytes = face.size();
        pack.face_sha = crypto::sha256_hex(face);
        origin.route("/face.tar.gz", Route::ok(face).ranges());
        serve_model(tiny_model());
    }

    void serve_model(const std::string& model) {
        pack.model_url = origin.url("/speech.gguf");
        pack.model_bytes = model.size();
        pack.model_sha = crypto::sha256_hex(model);
        origin.route("/speech.gguf", Route::ok(model).ranges());
        const std::string list = vt::speech_manifest_json(1, &pack);
        origin.route(std::string(kListPath), Route::ok(list));
        origin.route(std::string(kListPath) + ".sig",
                     Route::ok(base64_encode(vt::test_signing_key().sign(list, vt::MinisignForm::Prehashed, "t"))));
    }

    // The door's clock (`--test-clock`): its monotonic time moves only when
    // the test moves it.
    std::filesystem::path clock_file = root.path() / "clock";
    std::uint64_t clock_ms = 5'000'000;
    void move_clock(std::uint64_t ms) {
        clock_ms += ms;
        const std::string tmp = clock_file.string() + ".tmp";
        std::ofstream(tmp) << "1700000000000 " << clock_ms;
        std::filesystem::rename(tmp, clock_file);
    }

    // A door with the pack downloaded.
    void start(std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        move_clock(0);
        std::vector<std::pair<std::string, std::string>> env = {
            {"VELQUOR_TEST_AI_MANIFEST_URL", origin.url(kListPath)},
            {"VELQUOR_TEST_AI_PUBKEY", base64_encode(vt::test_signing_key().public_key_file())},
            {"VELQUOR_TEST_AI_CA_FILE", vt::test_tls().ca_certificate.string()}};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        door = std::make_unique<vt::HeadlessProcess>(root.path(), vt::HeadlessProgram{VELQUOR_AI_TEST_HOST, env},
                                                     std::vector<std::string>{"--test-clock", clock_file.string()});
        const std::string status = call("speech_download");
        ASSERT_NE(status.find(R"("ready":true)"), std::string::npos) << status;
    }

    // Sends a call now; its answer comes from answer().
    int send(std::string_view cmd, std::string_view args = "{}") { return door->send_call_text(cmd, args); }
    json::Value answer(int id, std::chrono::milliseconds limit = 120s) {
        return door->answer(json::Value(static_cast<std::uint64_t>(id)), limit);
    }
    // Reads the door's log on until it holds `text`; false after two minutes.
    bool wait_for_log(std::string_view text) const {
        const auto file = door->data_dir() / "logs" / std::string(log::kAppLogFileName);
        return vt::eventually([&] { return vt::read_file(file).find(text) != std::string::npos; }, 120s, 20ms);
    }
    std::string call(std::string_view cmd, const std::string& args = "{}") {
        std::string line = json::write(answer(send(cmd, args)));
        return "{" + line.substr(line.find(',') + 1);
    }
};

// What a cleaned transcript looks like: one line, single spaces, nothing
// bracketed, no spaces at the ends.
void expect_cleaned(const std::string& text) {
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("[]"), std::string::npos) << text;
    EXPECT_EQ(text.find("  "), std::string::npos) << text;
    if (!text.empty()) {
        EXPECT_NE(text.front(), ' ') << text;
        EXPECT_NE(text.back(), ' ') << text;
    }
}

TEST_F(SpeechEngineHeadless, RecordingsBecomeCleanedText) {
    start();
    const json::Value first = answer(send("speech_transcribe", wav_args(3)));
    ASSERT_TRUE(first.find("ok")) << json::write(first);
    const std::string text = first.find("ok")->as_string();
    EXPECT_FALSE(text.empty()) << "the random weights still write out words";
    expect_cleaned(text);
    // The same recording through the same model gives the same words.
    EXPECT_EQ(call("speech_transcribe", wav_args(3)), R"({"ok":)" + json::write(json::Value(text)) + "}");

    // Bad recordings still fail before the engine is asked.
    EXPECT_EQ(call("speech_transcribe", R"({"wav":"UklG\nRg=="})"), R"({"error":"That recording can't be read."})");
    EXPECT_EQ(call("speech_transcribe", R"({"wav":""})"), R"({"error":"That recording can't be read."})");
}

// The deadline is on the door's clock, which the test moves past it while
// the long recording runs: how fast the engine is does not matter.
TEST_F(SpeechEngineHeadless, DeadlineEndsALongTranscriptionAndTheNextOneWaitsForIt) {
    start({{"VELQUOR_TEST_SPEECH_LIMIT_MS", "12000"}});
    const auto started = std::chrono::steady_clock::now();
    const int long_call = send("speech_transcribe", wav_args(60));
    // Its recording decoded and the permit taken.
    ASSERT_TRUE(wait_for_log("[ai] transcribing 60000 ms of audio")) << door->stderr_text();
    // Less work than the long one has left: had it not waited for the
    // permit, it would answer first.
    const int short_call = send("speech_transcribe", wav_args(1));
    std::vector<int> order;
    std::map<int, std::string> answers;
    while (order.size() < 2 && std::chrono::steady_clock::now() < started + 300s) {
        // Past every deadline set so far.
        move_clock(13'000);
        for (const int id : {long_call, short_call}) {
            if (answers.contains(id)) continue;
            try {
                answers[id] = json::write(answer(id, 100ms));
                order.push_back(id);
                if (id == long_call) {
                    EXPECT_LT(std::chrono::steady_clock::now() - started, 75s) << "not stopped promptly";
                }
            } catch (const std::runtime_error&) {
            }
        }
    }
    EXPECT_EQ(order, (std::vector<int>{long_call, short_call}));
    EXPECT_NE(answers[long_call].find(R"("error":"The speech engine took too long")"), std::string::npos)
        << answers[long_call];
    // The permit came back: the short one ran (to its words, or to its own deadline).
    const std::string& second = answers[short_call];
    EXPECT_TRUE(second.find(R"("ok":)") != std::string::npos ||
                second.find("The speech engine took too long") != std::string::npos)
        << second;
}

TEST_F(SpeechEngineHeadless, ExitDoesNotWaitForATranscription) {
    start();
    send("speech_transcribe", wav_args(300));
    std::this_thread::sleep_for(2s);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(door->pid(), SIGTERM), 0);
    const auto status = door->wait_exit(30s);
    ASSERT_TRUE(status) << "still running after the stop signal; stderr: " << door->stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 15s);
}

TEST_F(SpeechEngineHeadless, DamagedModelGivesTheLoadFailure) {
    serve_model(tiny_model().substr(0, tiny_model().size() / 3));
    start();
    EXPECT_EQ(call("speech_transcribe", wav_args(1)),
              R"x({"error":"The speech model could not load (Failed to create a new whisper context.)"})x");
    EXPECT_NE(call("speech_status").find(R"("offered":true,"ready":true)"), std::string::npos);
}

}  // namespace
}  // namespace speech_engine_door
