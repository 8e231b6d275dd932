// ai_model_info and ai_model_cancel through the dispatcher and the real table.
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/families.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "unit/modules/ai_runtime/ai_test_support.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using velquor::testing::answer_error_text;
using velquor::testing::call_command_json;
using velquor::testing::manifest_json;
using velquor::testing::signature_for;

class AiCommands : public ::testing::Test {
protected:
    AiCommands() : d(rig.app.app, commands::command_table()) {
        rig.app.app.manage(rig.ai_runtime);
        commands::register_all_commands(d);
    }
    // Stores the list with a signature made for exactly this text. ASSERT_TRUE leaves only this
    // helper when it fails, so the calling test still goes on.
    void cache(const std::string& list) { ASSERT_TRUE(ai_runtime::cache_manifest(*rig.ai_runtime, list, signature_for(list))); }

    // Must stay above d, which is built from rig.app.app: members are made in the order they are
    // declared and destroyed in reverse.
    velquor::testing::AiTestRig rig;
    shell::Dispatcher d;
};

TEST_F(AiCommands, ModelInfo) {
    {
        log::LogCapture capture;
        auto a = call_command_json(d, "ai_model_info", "{}");
        ASSERT_TRUE(a && !a->ok());
        EXPECT_EQ(answer_error_text(*a), "no internet connection and no cached manifest yet");
        EXPECT_TRUE(capture.contains("[ai] model_info: no manifest (no internet connection and no cached manifest yet)"));
    }
    cache(manifest_json(1));
    auto a = call_command_json(d, "ai_model_info", "{}");
    ASSERT_TRUE(a && a->ok());
    // The disk need is kept as its terms: 5000 and 3000 bytes, each with a further 64 MiB
    // (67108864), which comes to 134225728.
    EXPECT_EQ(a->body, R"({"id":"m1","state":"absent","bytes":5000,"bytesOnDisk":0,"updateAvailable":false,)"
                       R"("runtimeBytes":1000,"gpuRuntimeBytes":0,"requiredDiskBytes":)" +
                           std::to_string(5000 + 67108864 + 3000 + 67108864) + "}");

    // The file has the full 5000 bytes that the manifest gives for m1, which turns the state from
    // absent to ready.
    velquor::testing::write_file(ai_runtime::model_file_path(*rig.ai_runtime, "m1"), std::string(5000, 'x'));
    log::LogCapture capture;
    a = call_command_json(d, "ai_model_info", "{}");
    ASSERT_TRUE(a && a->ok());
    const std::string path = ai_runtime::model_file_path(*rig.ai_runtime, "m1").string();
    EXPECT_NE(a->body.find(R"("state":"ready","bytes":5000,"bytesOnDisk":5000,"path":")" + path + "\""),
              std::string::npos)
        << a->body;
    EXPECT_TRUE(capture.contains("[ai] model_info: id=m1 ready=true partial_bytes=5000"));

    std::string speech_only = manifest_json(2);
    // The text replaced is 8 characters long, matching the count. If the manifest no longer held
    // it, find would return npos and replace would throw.
    speech_only.replace(speech_only.find(R"("rank":0)"), 8, R"("role":"speech")");
    cache(speech_only);
    a = call_command_json(d, "ai_model_info", "{}");
    ASSERT_TRUE(a && !a->ok());
    EXPECT_EQ(answer_error_text(*a), "No assistant model is available for this computer.");
}

TEST_F(AiCommands, CancelRaisesLearnerDownloadsOnly) {
    // A download begun with the current cancel counter can be stopped by the command, while one
    // begun with nullopt is out of its reach. Both handles stay alive until their flags are read.
    auto learner = ai_runtime::begin_download("m1", *rig.ai_runtime, rig.ai_runtime->cancel_counter->load());
    auto background = ai_runtime::begin_download("runtime-cpu", *rig.ai_runtime, std::nullopt);
    auto a = call_command_json(d, "ai_model_cancel", "{}");
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(a->body, "null");
    EXPECT_TRUE(learner.cancel_flag().is_cancelled());
    EXPECT_FALSE(background.cancel_flag().is_cancelled());
}

}  // namespace
