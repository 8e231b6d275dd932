// Installing a model file: a file found in place, a re-published model, the
// transfer with its check, and the failures the learner sees.
#include "modules/ai_runtime/model_install.hpp"

#include <gtest/gtest.h>

#include "ai_test_support.hpp"
#include "crypto/digest.hpp"
#include "fixtures/error_of.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_runtime;
using velquor::testing::AiTestRig;
using velquor::testing::HttpOrigin;
using velquor::testing::Route;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// The origin serves a small model that agrees with its entry in size and hash. Each test then
// spoils one thing, such as the platform, the hash or the free space, and reads the outcome from
// the disk, the progress records and the request count.
class ModelInstall : public ::testing::Test {
protected:
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    AiTestRig rig;
    std::string bytes = std::string(5000, 'q') + "end";
    AiModelEntry entry;

    void SetUp() override {
        // Size and hash are computed from the served bytes (5000 + 3 = 5003), so an untouched
        // entry always passes the check.
        entry.id = "voice";
        entry.url = origin.url("/voice.gguf");
        entry.bytes = bytes.size();
        entry.sha256 = crypto::sha256_hex(bytes);
        origin.route("/voice.gguf", Route::ok(bytes).ranges());
    }
    fs::path install() { return rig.app.runtime.block_on(install_model_file(*rig.ai_runtime, entry, std::nullopt)); }
    std::string failure() { return vt::error_of([&] { (void)install(); }); }
    // Reduces the progress records to their order of stages. The 9 is the length of the searched
    // text, so the cut starts at the value, and each record must carry that key. Equal neighbours
    // are merged, because the number of "downloading" records depends on timing; a stage that
    // returns later is listed again.
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const std::string& p : rig.progress()) {
            const auto at = p.find("\"stage\":\"") + 9;
            std::string stage = p.substr(at, p.find('"', at) - at);
            if (out.empty() || out.back() != stage) out.push_back(stage);
        }
        return out;
    }
    fs::path model() const { return model_file_path(*rig.ai_runtime, entry.id); }
};

TEST_F(ModelInstall, DownloadsChecksAndRecords) {
    log::LogCapture logs;
    EXPECT_EQ(install(), model());
    EXPECT_EQ(vt::read_file(model()), bytes);
    EXPECT_EQ(vt::read_file(model_sha_path(*rig.ai_runtime, entry.id)), entry.sha256);
    EXPECT_EQ(stages(), (std::vector<std::string>{"downloading", "verifying", "complete"}));
    EXPECT_EQ(rig.progress().back(),
              R"({"stage":"complete","message":"The assistant is ready.","progress":100,"asset":"voice"})");
    EXPECT_TRUE(logs.contains("[ai] model ready: " + model().string()));
    EXPECT_FALSE(is_downloading(*rig.ai_runtime, entry.id));

    // In place with its record: nothing fetched, nothing sent.
    const std::size_t events = rig.progress().size();
    EXPECT_EQ(install(), model());
    EXPECT_EQ(origin.request_count(), 1u);
    EXPECT_EQ(rig.progress().size(), events);
}

TEST_F(ModelInstall, FileWithoutRecordIsHashedOnce) {
    // A matching size is not enough to install: without a record the file is hashed, and the
    // record written afterwards spares the next call that work.
    vt::write_file(model(), bytes);
    log::LogCapture logs;
    EXPECT_EQ(install(), model());
    EXPECT_EQ(origin.request_count(), 0u);
    EXPECT_EQ(stages(), (std::vector<std::string>{"verifying"})) << "hashed, and no complete event";
    EXPECT_EQ(vt::read_file(model_sha_path(*rig.ai_runtime, entry.id)), entry.sha256);

    // Same size, other bytes, no record: re-published, so downloaded anew.
    fs::remove(model_sha_path(*rig.ai_runtime, entry.id));
    // The size still matches, so the hash alone tells that the file is another version. The
    // request count of 1 at the end belongs to this second install.
    vt::write_file(model(), std::string(bytes.size(), 'z'));
    EXPECT_EQ(install(), model());
    EXPECT_TRUE(logs.contains("[ai] voice was re-published; downloading the new version"));
    EXPECT_EQ(vt::read_file(model()), bytes);
    EXPECT_EQ(origin.request_count(), 1u);
}

TEST_F(ModelInstall, FailuresTheLearnerSees) {
    entry.platforms = {"darwin-arm64"};
    EXPECT_EQ(failure(), "The assistant is not available on this type of computer.");
    EXPECT_EQ(origin.request_count(), 0u);
    // With the platform of this machine added, the entry gets past the first check and the later
    // failures can be reached.
    entry.platforms = {"darwin-arm64", platform_key()};

    {
        // The guard holds the registration under the model's id, which blocks a second download
        // until the block ends.
        DownloadGuard held = begin_download(entry.id, *rig.ai_runtime, std::nullopt);
        EXPECT_EQ(failure(), "That download is already in progress.");
    }

    // The transfer itself succeeds and the hash check fails. Were the part kept, the next try
    // would resume from bytes that can never match.
    entry.sha256 = std::string(64, 'e');
    EXPECT_EQ(failure(), "The download arrived damaged. Your network may be modifying downloads.");
    EXPECT_EQ(stages().back(), "error");
    EXPECT_FALSE(fs::exists(model_part_path(*rig.ai_runtime, entry))) << "a damaged part starts from zero next time";
    EXPECT_FALSE(fs::exists(model()));

    entry.sha256 = crypto::sha256_hex(bytes);
    // Ten bytes are less than the 5003 of the model. The install after the reset shows that the
    // failures before it left no registration or part that blocks a later try.
    rig.free_bytes = 10;
    EXPECT_TRUE(failure().starts_with("You need about ")) << failure();
    rig.free_bytes.reset();
    EXPECT_EQ(install(), model());
}

}  // namespace
