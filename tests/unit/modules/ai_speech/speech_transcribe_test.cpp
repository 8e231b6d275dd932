// The transcription command's checks in order, and its run over a stand-in
// library (this build links none).
#include <gtest/gtest.h>

#include <future>

#include "fake_transcriber.hpp"
#include "fixtures/error_of.hpp"
#include "fixtures/speech_manifest.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_speech/speech_commands.hpp"
#include "unit/modules/ai_runtime/ai_test_support.hpp"
#include "util/base64.hpp"
#include "wav_builder.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::ai_speech;
using velquor::testing::error_of;
namespace vt = velquor::testing;

// Sends base64 recordings through speech_transcribe and checks which answer comes back. The checks
// run in a fixed order: size, installed model, base64 form, processor, WAV form, and last whether
// a speech library is there; only then does the fake engine run and its text get cleaned. Tests
// that need a run install the model first and skip on a processor without the needed features. The
// engine's gate lets one run in at a time, and its permit must come back after a failure too.
class SpeechTranscribe : public ::testing::Test {
protected:
    vt::AiTestRig rig;
    vt::SpeechPackFixture fixture;
    std::shared_ptr<vt::FakeTranscriber> fake = std::make_shared<vt::FakeTranscriber>();
    std::shared_ptr<SpeechEngine> engine = init_speech_engine(rig.ai_runtime->ai_dir, std::make_shared<SystemClock>(), fake);
    std::string good_wav = base64_encode(vt::canonical_wav({1, 2, 3, 4}));

    void SetUp() override {
        const std::string list = vt::speech_manifest_json(1, &fixture);
        ASSERT_TRUE(ai_runtime::cache_manifest(*rig.ai_runtime, list, vt::signature_for(list)));
    }
    void install_model() {
        vt::write_file(ai_runtime::model_file_path(*rig.ai_runtime, fixture.model_id), "model");
        vt::write_file(ai_runtime::model_sha_path(*rig.ai_runtime, fixture.model_id), fixture.model_sha);
    }
    // Success is prefixed with "ok:", so an empty transcript can't be confused with an error text.
    // Only Error is caught; another exception type would fail the test.
    std::string call(std::string wav, std::shared_ptr<SpeechEngine> with = nullptr) {
        try {
            return "ok:" + rig.app.runtime.block_on(speech_transcribe(rig.ai_runtime, with ? with : engine, std::move(wav)));
        } catch (const Error& e) {
            return e.full_text();
        }
    }
};

TEST_F(SpeechTranscribe, ChecksInOrder) {
    // The text is bad base64 too, but the missing model is reported first.
    EXPECT_EQ(call("not base64 at all"), "The offline interview download isn't on this computer.");
    install_model();
    const std::string unreadable = "That recording can't be read.";
    // Strict base64: a line break inside, missing padding and non-zero leftover bits are each
    // refused. In "Rh==" the h is 33, binary 100001, and its last four bits belong to no byte, so
    // they would have to be 0.
    EXPECT_EQ(call("UklG\nRg=="), unreadable);
    EXPECT_EQ(call("UklGRg="), unreadable);
    EXPECT_EQ(call("UklGRh=="), unreadable) << "non-zero unused bits";
    // The base64 refusals above hold on any processor, as they come before this check; the WAV
    // checks below come after it.
    if (!cpu_supports_speech()) {
        EXPECT_EQ(call(""), "This computer's processor can't write out answers offline.");
        GTEST_SKIP() << "this processor lacks what speech input needs";
    }
    EXPECT_EQ(call(""), unreadable) << "no bytes are no WAV file";
    EXPECT_EQ(call(base64_encode(vt::wav_file(vt::wav_chunk("fmt ", vt::fmt_body(1, 2)) + vt::wav_chunk("data", "ab")))),
              unreadable);
    EXPECT_EQ(fake->runs, 0) << "a bad recording never reaches the engine";
    // This build: everything checked, then the one clear text.
    EXPECT_EQ(call(good_wav, init_speech_engine(rig.ai_runtime->ai_dir, std::make_shared<SystemClock>())),
              "Speech recognition is not available in this build of the app.");
}

TEST_F(SpeechTranscribe, OversizedRecordingRefusedFromItsLength) {
    install_model();
    EXPECT_EQ(base64_decoded_size("QUJD"), 3u);
    EXPECT_EQ(base64_decoded_size("QUI="), 2u);
    EXPECT_EQ(base64_decoded_size("QQ=="), 1u);
    EXPECT_EQ(base64_decoded_size(""), 0u);
    // Three characters are not a whole group of four, so there is no size to give.
    EXPECT_EQ(base64_decoded_size("QUJ"), std::nullopt);
    // 128 MiB + 1 byte once decoded: refused without decoding, on any processor.
    std::string big((kLargestRecording / 3 + 1) * 4, 'A');
    // 128 MiB is 134,217,728 bytes, which leaves 2 when divided by 3. Rounding up to 44,739,243
    // groups gives 134,217,729 bytes, the smallest unpadded text that is over the limit.
    ASSERT_EQ(*base64_decoded_size(big), kLargestRecording + 1);
    EXPECT_EQ(call(std::move(big)), "That recording can't be read.");
}

TEST_F(SpeechTranscribe, RunsAndCleans) {
    install_model();
    if (!cpu_supports_speech()) GTEST_SKIP() << "this processor lacks what speech input needs";
    // The only segment is a bracketed note, which cleaning removes, so silence is an empty
    // success.
    fake->segments = {" [BLANK_AUDIO]"};
    EXPECT_EQ(call(good_wav), "ok:");
    EXPECT_EQ(fake->samples_seen, 4u);
    fake->segments = {" (wind blowing)", " Hello there."};
    EXPECT_EQ(call(good_wav), "ok:Hello there.");

    fake->result = 7;
    EXPECT_EQ(call(good_wav), "The speech engine could not read this answer (Failed to run the encoder.)");
    fake->result = 0;
    // An exception from inside the run is turned into a fixed message, and its own text is not
    // shown. Context, state and permit must still be released.
    fake->during_run = [] { throw std::runtime_error("fault inside"); };
    EXPECT_EQ(call(good_wav), "The speech engine stopped unexpectedly");
    EXPECT_EQ(fake->live_contexts, 0);
    EXPECT_EQ(fake->live_states, 0);
    EXPECT_TRUE(engine->gate->try_lock()) << "the permit came back";
}

TEST_F(SpeechTranscribe, OneAtATime) {
    install_model();
    if (!cpu_supports_speech()) GTEST_SKIP() << "this processor lacks what speech input needs";
    std::atomic<int> active{0}, most{0};
    std::promise<void> first_in, let_go;
    std::shared_future<void> released = let_go.get_future().share();
    fake->segments = {"done"};
    // The first run signals that it is inside and then waits, which gives the second call time to
    // overlap if the gate let it. The fake counts the run before calling this, so runs is 1 only
    // for the first. The 20 s limit keeps a broken gate from hanging the test.
    fake->during_run = [&, released] {
        const int now = ++active;
        most = std::max(most.load(), now);
        if (fake->runs == 1) {
            first_in.set_value();
            released.wait_for(20s);
        }
        --active;
    };
    auto a = std::async(std::launch::async, [&] { return call(good_wav); });
    ASSERT_EQ(first_in.get_future().wait_for(20s), std::future_status::ready);
    auto b = std::async(std::launch::async, [&] { return call(good_wav); });
    EXPECT_FALSE(engine->gate->try_lock()) << "the first run holds the permit";
    let_go.set_value();
    EXPECT_EQ(a.get(), "ok:done");
    EXPECT_EQ(b.get(), "ok:done");
    EXPECT_EQ(fake->runs, 2);
    // The highest number of runs ever inside at once.
    EXPECT_EQ(most, 1);
}

}  // namespace
