// The transcription path over a stand-in library: what is read, what is run,
// what each failure says, and that nothing the library made outlives a call.
#include "modules/ai_speech/speech_engine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_transcriber.hpp"
#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "util/log/capture.hpp"
#include "util/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::ai_speech;
using velquor::testing::error_of;
using velquor::testing::FakeTranscriber;
namespace fs = std::filesystem;

// Drives transcribe and transcribe_blocking over a FakeTranscriber and compares the exact text or
// error message that comes out. The path is: read the model file, make a context, make a state,
// run, then join the segment texts. Tests break one stage at a time through the fake's flags,
// while its live counts show that whatever was made is freed again. Deadlines are measured on the
// system clock or on a ManualClock moved by hand. The remaining tests cover the thread rule, the
// single permit behind the engine's gate and the clearing of speech_tmp at start.
std::shared_ptr<const Clock> system_time() { return std::make_shared<SystemClock>(); }

// Each test gets its own model file, fake and cancel token. The fake's flags and the token stay
// set between calls inside one test, so the order of the steps in a test matters.
class Transcribe : public ::testing::Test {
protected:
    velquor::testing::TempDir dir;
    fs::path model = dir / "speech.gguf";
    FakeTranscriber fake;
    runtime::CancelToken stop;
    std::vector<float> samples = std::vector<float>(320, 0.25f);

    void SetUp() override { velquor::testing::write_file(model, "model-bytes"); }
    // Runs after success and failure alike, so a test that makes a stage fail also proves that the
    // stages before it were undone.
    void TearDown() override {
        EXPECT_EQ(fake.live_contexts, 0) << "context freed";
        EXPECT_EQ(fake.live_states, 0) << "state freed";
    }
    std::string run(Deadline deadline = Deadline::in(system_clock(), 1h)) {
        return transcribe(fake, model, samples, 3, deadline, stop);
    }
    // error_of turns the thrown error into its text and gives "(no error)" when nothing was
    // thrown, so an unexpected success shows up as a mismatch.
    std::string failure(Deadline deadline = Deadline::in(system_clock(), 1h)) {
        return error_of([&] { (void)run(deadline); });
    }
};

TEST_F(Transcribe, JoinsSegmentsWithLineEnds) {
    // The byte 0xff can't occur in UTF-8, so it comes back as the replacement character (ef bf bd)
    // instead of failing the whole answer. Each segment keeps its leading space and gains one line
    // end.
    fake.segments = {" Hello", " there.", "\xff ok"};
    EXPECT_EQ(run(), " Hello\n there.\n\xef\xbf\xbd ok\n");
    EXPECT_EQ(std::string(fake.model_seen.begin(), fake.model_seen.end()), "model-bytes");
    EXPECT_EQ(fake.samples_seen, 320u);
    EXPECT_EQ(fake.settings_seen.threads, 3u);
    EXPECT_EQ(fake.settings_seen.beam_size, 5);
    EXPECT_EQ(fake.settings_seen.patience, -1.0f);
    EXPECT_EQ(fake.settings_seen.language, "en");
    // No segments is a valid, empty answer and not an error.
    fake.segments.clear();
    EXPECT_EQ(run(), "");
}

TEST_F(Transcribe, LibraryResultCodes) {
    // Codes -1, 7 and 8 have their own wording; 3 stands for the rest, which fall back to the
    // generic text with the number in it.
    const std::pair<int, const char*> cases[] = {
        {-1, "The speech engine could not read this answer (Failed to calculate the spectrogram for some reason.)"},
        {7, "The speech engine could not read this answer (Failed to run the encoder.)"},
        {8, "The speech engine could not read this answer (Failed to run the decoder.)"},
        {3, "The speech engine could not read this answer (Generic whisper error. Varies depending on the function. "
            "Error code: 3)"},
    };
    for (const auto& [code, text] : cases) {
        fake.result = code;
        EXPECT_EQ(failure(), text) << code;
        // Checked inside the loop as well as in TearDown, so a leak is tied to the code that
        // caused it.
        EXPECT_EQ(fake.live_contexts, 0);
        EXPECT_EQ(fake.live_states, 0);
    }
    fake.result = 0;
    EXPECT_EQ(failure(), "(no error)");
}

TEST_F(Transcribe, DeadlineStopsTheRun) {
    fake.run_until_aborted = 2;
    // The run fails with code 2, but the deadline has passed by then, so the time message replaces
    // the one for the code.
    EXPECT_EQ(failure(Deadline::in(system_clock(), 20ms)), "The speech engine took too long");
    // The app's exit stops it too, before the deadline.
    stop.cancel();
    // Here the deadline is still an hour away, so the same code 2 is reported as an ordinary
    // engine failure.
    EXPECT_EQ(failure(), "The speech engine could not read this answer (Generic whisper error. Varies depending on "
                         "the function. Error code: 2)");
}

// A job's limit runs on the job's clock: it passes when that clock is moved
// past it, never by itself.
TEST_F(Transcribe, AJobsLimitIsMeasuredOnItsClock) {
    auto clock = std::make_shared<ManualClock>(0, 1000);
    fake.run_until_aborted = 2;
    // One hour is 3,600,000 ms, so this lands 1 ms past the 1h limit while the run is under way.
    // The abort check then says stop at once, with no real waiting.
    fake.during_run = [&] { clock->advance_ms(3'600'001); };
    TranscriptionJob job{model, samples, SpeechPermit{}, 4, 1h, clock};
    EXPECT_EQ(error_of([&] { (void)transcribe_blocking(fake, std::move(job), stop); }), "The speech engine took too long");
}

TEST_F(Transcribe, FailuresBeforeAndAfterTheRun) {
    samples.clear();
    EXPECT_EQ(failure(), "The speech engine could not read this answer (Input sample buffer was empty.)");
    EXPECT_EQ(fake.runs, 0) << "an empty recording is never run";
    ManualClock clock(0, 1000);
    // A limit of 0 ms is not yet passed at the moment it is set, hence the 1 ms step that follows.
    const Deadline passed = Deadline::in(clock, 0ms);
    clock.advance_ms(1);
    // The samples are still empty here, so this also shows that the time message wins over the
    // empty-buffer one.
    EXPECT_EQ(failure(passed), "The speech engine took too long");
    samples.assign(10, 0.0f);

    // The run itself succeeds; the null text is found only while the segments are read, which has
    // its own message.
    fake.segments = {"fine", nullptr};
    EXPECT_EQ(failure(), "The answer's words could not be read (Whisper returned a null pointer.)");

    // The context already exists when the state fails, so it must still be freed; TearDown checks
    // that.
    fake.state_fails = true;
    EXPECT_EQ(failure(), "The speech engine could not start (Failed to create a new whisper context.)");
    // state_fails is still set, yet the context's message appears, because the context is made
    // first.
    fake.context_fails = true;
    EXPECT_EQ(failure(), "The speech model could not load (Failed to create a new whisper context.)");

    // context_fails is still set too, so this message shows that the file is read before the
    // library is asked for a context.
    fs::remove(model);
    const std::string missing = failure();
    EXPECT_EQ(missing, "The speech model could not be read (No such file or directory (os error 2))");
    fs::create_symlink(dir / "elsewhere", model);
    EXPECT_TRUE(failure().starts_with("The speech model could not be read (")) << "a link is not followed";
}

TEST(SpeechEngine, ThreadRule) {
    // Half the cores, rounded down and kept between 2 and 8: 5 gives 2, 7 gives 3, 16 gives 8 and
    // 32 stays at 8.
    const std::pair<std::uint64_t, unsigned> cases[] = {{0, 2}, {1, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3},
                                                        {8, 4}, {9, 4}, {12, 6}, {16, 8}, {32, 8}};
    for (const auto& [cores, threads] : cases) EXPECT_EQ(engine_threads(cores), threads) << cores;
}

TEST(SpeechEngine, DeadlineAndFailureWording) {
    // Without a watch there is no deadline to pass, so a null pointer must answer false.
    EXPECT_FALSE(deadline_passed(nullptr));
    // Measured on the clock given: only strictly past the moment is late.
    ManualClock clock(0, 5000);
    RunWatch ahead{Deadline::in(clock, 1h), nullptr};
    RunWatch behind{Deadline::in(clock, 10ms), nullptr};
    clock.advance_ms(10);
    EXPECT_FALSE(deadline_passed(&behind)) << "at the deadline, not past it";
    clock.advance_ms(1);
    EXPECT_FALSE(deadline_passed(&ahead));
    EXPECT_TRUE(deadline_passed(&behind));
    // The same detail "x" is shown or dropped depending only on whether the deadline has passed.
    EXPECT_EQ(speech_failure_message(ahead.deadline, "x").full_text(), "The speech engine could not read this answer (x)");
    EXPECT_EQ(speech_failure_message(behind.deadline, "x").full_text(), "The speech engine took too long");
}

TEST(SpeechEngine, OnePermitAtATimeAndGivenBackOnEveryPath) {
    runtime::Runtime rt;
    velquor::testing::TempDir dir;
    auto engine = init_speech_engine(dir.path(), system_time());
    SpeechPermit first = rt.block_on(acquire_permit(*engine));
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(engine->gate->try_lock()) << "the one permit is taken";

    std::promise<SpeechPermit> second;
    auto waiter = second.get_future();
    // Asks for the permit while the first is held, so the coroutine has to stay suspended and the
    // future unset.
    rt.spawn([&]() -> runtime::Task<> { second.set_value(co_await acquire_permit(*engine)); });
    EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
    // A failing job gives its permit back, and the waiter gets it.
    FakeTranscriber fake;
    // The permit is moved into the job, so it lives exactly as long as the job does. The limit is
    // left out here and the clock set afterwards, which keeps the default limit.
    TranscriptionJob job{dir / "missing.gguf", {0.1f}, std::move(first), 4};
    job.clock = system_time();
    EXPECT_TRUE(error_of([&] { (void)transcribe_blocking(fake, std::move(job), runtime::CancelToken()); })
                    .starts_with("The speech model could not be read"));
    // The failed job must have released its permit for this to become ready; the 10 s only bounds
    // a failing test.
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    SpeechPermit got = waiter.get();
    EXPECT_TRUE(got.held());

    // A job that finishes gives it back too; 900 s is the default limit.
    velquor::testing::write_file(dir / "m.gguf", "m");
    fake.segments = {"x"};
    TranscriptionJob done{dir / "m.gguf", {0.1f}, std::move(got), 12};
    done.clock = system_time();
    EXPECT_EQ(done.limit, std::chrono::seconds(900));
    EXPECT_EQ(transcribe_blocking(fake, std::move(done), runtime::CancelToken()), "x\n");
    // The job was given 12 cores, and half of them are used.
    EXPECT_EQ(fake.settings_seen.threads, 6u);
    EXPECT_TRUE(engine->gate->try_lock());
    rt.shutdown();
}

TEST(SpeechEngine, StartClearsOldInterviewAudio) {
    velquor::testing::TempDir dir;
    fs::create_directories(dir / "speech_tmp" / "old");
    velquor::testing::write_file(dir / "speech_tmp" / "old" / "a.wav", "x");
    auto engine = init_speech_engine(dir.path(), system_time());
    EXPECT_FALSE(fs::exists(dir / "speech_tmp"));
    EXPECT_FALSE(engine->transcriber) << "no speech library in this build";

    // A plain file where the folder should be makes the clearing fail. That is logged, the engine
    // is still returned and the file stays.
    velquor::testing::write_file(dir / "speech_tmp", "a file");
    log::LogCapture logs;
    ASSERT_TRUE(init_speech_engine(dir.path(), system_time()));
    EXPECT_TRUE(logs.contains("[ai] could not clear old interview audio (Not a directory (os error 20))"));
    EXPECT_TRUE(fs::is_regular_file(dir / "speech_tmp"));
    (void)init_speech_engine(dir / "nothing-here", system_time());  // no folder: nothing to do

    fs::remove(dir / "speech_tmp");
    fs::create_directories(dir / "kept");
    velquor::testing::write_file(dir / "kept" / "a", "x");
    fs::create_directory_symlink(dir / "kept", dir / "speech_tmp");
    (void)init_speech_engine(dir.path(), system_time());
    // symlink_status looks at the link itself; a plain exists would follow it and could not tell a
    // removed link from a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "speech_tmp")));
    EXPECT_TRUE(fs::exists(dir / "kept" / "a")) << "a link is removed, not followed";
}

}  // namespace
