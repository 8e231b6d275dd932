// The speech pack on disk: its status, its removal and the face files.
#include "modules/ai_speech/speech_pack.hpp"

#include <gtest/gtest.h>

#include "fixtures/error_of.hpp"
#include "fixtures/speech_manifest.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "unit/modules/ai_runtime/ai_test_support.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_speech;
using velquor::testing::error_of;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// Checks the speech pack as it lies on disk: a model file with its checksum file, and a face
// folder under the build with a ready marker. SetUp caches a signed manifest and takes the pack
// from it, so the manifest has to be in place before speech_pack is asked. The install helpers
// then write small files where the pack expects them, and the tests compare the status JSON, what
// removal leaves behind and what read_face_file returns or refuses.
class SpeechPack : public ::testing::Test {
protected:
    vt::AiTestRig rig;
    vt::SpeechPackFixture fixture;
    AiSpeechPack pack;

    void SetUp() override {
        const std::string list = vt::speech_manifest_json(1, &fixture);
        ASSERT_TRUE(ai_runtime::cache_manifest(*rig.ai_runtime, list, vt::signature_for(list)));
        pack = rig.app.runtime.block_on(speech_pack(*rig.ai_runtime, false));
    }
    fs::path face_dir() const { return ai_runtime::runtime_folder(*rig.ai_runtime, pack.build, "face"); }
    // The marker is written last, after the files it vouches for, and repeats the pack's build,
    // file name and checksum.
    void install_face() {
        fs::create_directories(face_dir());
        vt::write_file(face_dir() / pack.face.exe, "face-model");
        vt::write_file(face_dir() / "vision_wasm_internal.js", "js");
        ai_runtime::write_ready_marker({pack.build, "face", pack.face.exe, pack.face.sha256, 1}, face_dir());
    }
    // The checksum file holds the manifest's value, not a hash of the "m" written here; the status
    // tests count the model as installed on that basis.
    void install_model() {
        vt::write_file(ai_runtime::model_file_path(*rig.ai_runtime, pack.model.id), "m");
        vt::write_file(ai_runtime::model_sha_path(*rig.ai_runtime, pack.model.id), pack.model.sha256);
    }
    // Compares as JSON text, so the names and the order of the fields are held fixed as well as
    // the values.
    std::string status(bool cpu_ok = true) const { return json::write_text(speech_pack_status(*rig.ai_runtime, pack, cpu_ok)); }
};

TEST_F(SpeechPack, GateTakesThePackOrSaysThereIsNone) {
    EXPECT_EQ(pack.model.id, "speech-base");
    EXPECT_EQ(pack.face.exe, "face_landmarker.task");
    // A newer manifest with no speech pack in it: the list is valid, so the answer is that nothing
    // is offered.
    const std::string bare = vt::speech_manifest_json(2, nullptr);
    ASSERT_TRUE(ai_runtime::cache_manifest(*rig.ai_runtime, bare, vt::signature_for(bare)));
    EXPECT_EQ(error_of([&] { (void)rig.app.runtime.block_on(speech_pack(*rig.ai_runtime, false)); }),
              "Offline interviews aren't available yet.");
    fs::remove(rig.ai_runtime->manifest_path);
    // The list cannot be had: the fetch's own message, no cause shown.
    EXPECT_EQ(error_of([&] { (void)rig.app.runtime.block_on(speech_pack(*rig.ai_runtime, false)); }),
              "no internet connection and no cached manifest yet");
}

TEST_F(SpeechPack, StatusFollowsWhatIsInstalled) {
    // The model counts for 2000 bytes and the face files for 100. These sizes come from the
    // manifest, not from the tiny files on disk, so installing only the face part moves 100 from
    // needed to on disk.
    EXPECT_EQ(status(), R"({"offered":true,"ready":false,"bytesNeeded":2100,"bytesOnDisk":0})");
    install_face();
    EXPECT_EQ(status(), R"({"offered":true,"ready":false,"bytesNeeded":2000,"bytesOnDisk":100})");
    install_model();
    EXPECT_EQ(status(), R"({"offered":true,"ready":true,"bytesNeeded":0,"bytesOnDisk":2100})");
    // An unsuitable processor hides the pack entirely: even with everything installed, both byte
    // counts are 0.
    EXPECT_EQ(status(false), R"({"offered":false,"ready":false,"bytesNeeded":0,"bytesOnDisk":0})");
    // The face files themselves are still there, but without the marker they count as not
    // installed, so their 100 bytes are needed again.
    fs::remove(face_dir() / ".ready");
    EXPECT_EQ(status(), R"({"offered":true,"ready":false,"bytesNeeded":100,"bytesOnDisk":2000})");
}

TEST_F(SpeechPack, ProcessorTest) {
    platform::CpuFeatures all{true, true, true, true, true};
    EXPECT_TRUE(cpu_supports_speech(all));
    // Walks the five flags through member pointers and clears one at a time, so a check that
    // forgot one of them would fail here.
    for (bool platform::CpuFeatures::*f : {&platform::CpuFeatures::avx, &platform::CpuFeatures::avx2,
                                           &platform::CpuFeatures::fma, &platform::CpuFeatures::f16c,
                                           &platform::CpuFeatures::bmi2}) {
        platform::CpuFeatures one_missing = all;
        one_missing.*f = false;
        EXPECT_FALSE(cpu_supports_speech(one_missing));
    }
    EXPECT_EQ(cpu_supports_speech(), cpu_supports_speech(platform::cpu_features()));
}

TEST_F(SpeechPack, RemoveDeletesModelFilesAndTheBuildFolder) {
    // Removal can be repeated: missing files are no error.
    remove_speech_files(*rig.ai_runtime, pack);  // nothing there: fine
    install_face();
    install_model();
    // A partly downloaded model has to go as well, or it would outlive the removal.
    vt::write_file(ai_runtime::model_part_path(*rig.ai_runtime, pack.model), "part");
    vt::write_file(rig.ai_runtime->models_dir / "m1.gguf", "other model");
    remove_speech_files(*rig.ai_runtime, pack);
    // The whole build folder goes, not just the face folder inside it.
    EXPECT_FALSE(fs::exists(rig.ai_runtime->runtime_dir / pack.build));
    EXPECT_FALSE(fs::exists(ai_runtime::model_file_path(*rig.ai_runtime, pack.model.id)));
    EXPECT_FALSE(fs::exists(ai_runtime::model_sha_path(*rig.ai_runtime, pack.model.id)));
    EXPECT_FALSE(fs::exists(ai_runtime::model_part_path(*rig.ai_runtime, pack.model)));
    EXPECT_TRUE(fs::exists(rig.ai_runtime->models_dir / "m1.gguf")) << "other models stay";
    EXPECT_EQ(status(), R"({"offered":true,"ready":false,"bytesNeeded":2100,"bytesOnDisk":0})");
}

TEST_F(SpeechPack, FaceFiles) {
    EXPECT_EQ(error_of([&] { (void)read_face_file(*rig.ai_runtime, pack, "loader"); }),
              "The face check files are missing (No such file or directory (os error 2))");
    install_face();
    const auto text = [&](std::string_view which) {
        const auto bytes = read_face_file(*rig.ai_runtime, pack, which);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text("loader"), "js");
    EXPECT_EQ(text("model"), "face-model");
    EXPECT_EQ(error_of([&] { (void)text("wasm"); }).substr(0, 32), "The face check files are missing");
    // Names must match exactly: case, an empty name and a trailing space are each refused, with a
    // different message from that of a missing file.
    for (const char* bad : {"LOADER", "Wasm", "", "model "})
        EXPECT_EQ(error_of([&] { (void)text(bad); }), "unknown face check file") << bad;
    fs::remove(face_dir() / "vision_wasm_internal.js");
    // The link's target exists and is readable, so only the refusal to follow links can cause this
    // error.
    fs::create_symlink(face_dir() / pack.face.exe, face_dir() / "vision_wasm_internal.js");
    EXPECT_EQ(error_of([&] { (void)text("loader"); }).substr(0, 32), "The face check files are missing")
        << "a link is not followed";
}

}  // namespace
