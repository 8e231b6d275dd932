// The AI runtime's commands through `velquor --headless`; the test host
// trusts a loopback origin and the test signing key for the download list.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/http_origin.hpp"
#include "fixtures/json_keys.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/speech_manifest.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_tls.hpp"
#include "headless_process.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;
using velquor::testing::keys_of;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

TEST(AiHeadless, RuntimeIsSetUpAndCancelAnswersNull) {
    // Nothing is being downloaded here, so a cancel with no work to stop must still answer with a
    // null success. The two folders are looked at after that answer, when the host has surely got
    // through its set-up.
    velquor::testing::TempDir root;
    HeadlessProcess p(root.path());
    p.send(R"({"id":1,"cmd":"ai_model_cancel","args":{}})");
    EXPECT_EQ(json::write(p.answer(1)), R"({"id":1,"ok":null})");
    EXPECT_TRUE(std::filesystem::is_directory(p.data_dir() / "ai" / "models"));
    EXPECT_TRUE(std::filesystem::is_directory(p.data_dir() / "ai" / "runtime"));
    p.close_input();
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
}

// The model information against a signed list on a loopback origin, as the
// model's files change on disk: the key order, and a path only when ready.
TEST(AiHeadless, ModelInfoKeysAndPathFollowTheFilesOnDisk) {
    constexpr std::string_view kListPath = "/ai/velquor/manifest.v2.json";
    const vt::MinisignKey& key = vt::test_signing_key();
    vt::TempDir root;
    vt::HttpOrigin origin{vt::HttpOrigin::Scheme::Https};
    // The served bytes and the signed bytes come from this one string; signing a list built anew
    // could differ by a byte and be refused.
    const std::string list = vt::speech_manifest_json(1, nullptr);  // m1: 5000 bytes, cpu runtime 1000 bytes
    origin.route(std::string(kListPath), vt::Route::ok(list));
    origin.route(std::string(kListPath) + ".sig",
                 vt::Route::ok(base64_encode(key.sign(list, vt::MinisignForm::Prehashed, "t"))));
    // The three entries belong together: where the list is, which key must have signed it, and
    // which authority vouches for the loopback origin's certificate.
    HeadlessProcess p(root.path(), vt::HeadlessProgram{VELQUOR_AI_TEST_HOST,
                                                       {{"VELQUOR_TEST_AI_MANIFEST_URL", origin.url(kListPath)},
                                                        {"VELQUOR_TEST_AI_PUBKEY", base64_encode(key.public_key_file())},
                                                        {"VELQUOR_TEST_AI_CA_FILE", vt::test_tls().ca_certificate.string()}}});
    const fs::path models = p.data_dir() / "ai" / "models";
    int id = 0;
    // Throws when there is no "ok" member, because a gtest ASSERT cannot leave a lambda that
    // returns a value. Each call takes a fresh id, so an answer cannot be mistaken for an earlier
    // one.
    auto info = [&] {
        p.send(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"ai_model_info","args":{}})");
        const json::Value line = p.answer(id, 30s);
        const json::Value* ok = line.find("ok");
        if (!ok) throw std::runtime_error("no answer: " + json::write(line));
        return *ok;
    };
    const std::vector<std::string> without_path = {"id", "state", "bytes", "bytesOnDisk", "updateAvailable",
                                                   "runtimeBytes", "gpuRuntimeBytes", "requiredDiskBytes"};
    // Index 4 puts "path" right after "bytesOnDisk" and before "updateAvailable". The vectors are
    // compared in order, so a key that moves fails the test just as a missing one does.
    std::vector<std::string> with_path = without_path;
    with_path.insert(with_path.begin() + 4, "path");

    struct Step {
        const char* what;
        std::function<void()> prepare;
        const char* state;
        std::uint64_t on_disk;
        bool has_path, update;
    };
    // The rows build on each other and must keep their order: the part file is still there when
    // the whole file arrives, and the last row overwrites that whole file. In the last row the
    // file has 10 bytes where the list says 5000, which makes an update available, yet the
    // expected "bytesOnDisk" is the list's 5000, as for the complete file.
    const Step steps[] = {
        {"nothing on disk", [] {}, "absent", 0, false, false},
        {"a part file", [&] { vt::write_file(models / "m1.aaaaaaaa.gguf.part", std::string(1234, 'p')); }, "paused",
         1234, false, false},
        {"the whole file", [&] { vt::write_file(models / "m1.gguf", std::string(5000, 'm')); }, "ready", 5000, true,
         false},
        {"a file of another version", [&] { vt::write_file(models / "m1.gguf", std::string(10, 'o')); }, "ready", 5000,
         true, true},
    };
    for (const Step& s : steps) {
        s.prepare();
        const json::Value status = info();
        const std::string why = std::string(s.what) + ": " + json::write(status);
        EXPECT_EQ(keys_of(status), s.has_path ? with_path : without_path) << why;
        EXPECT_EQ(status.find("id")->as_string(), "m1") << why;
        EXPECT_EQ(status.find("state")->as_string(), s.state) << why;
        EXPECT_EQ(status.find("bytes")->as_u64(), 5000u) << why;
        EXPECT_EQ(status.find("bytesOnDisk")->as_u64(), s.on_disk) << why;
        EXPECT_EQ(status.find("updateAvailable")->as_bool(), s.update) << why;
        // No runtime is installed in this folder, so the cpu runtime's 1000 bytes stay the same
        // through all the rows, and the list offers none for graphics.
        EXPECT_EQ(status.find("runtimeBytes")->as_u64(), 1000u) << why;
        EXPECT_EQ(status.find("gpuRuntimeBytes")->as_u64(), 0u) << why;
        if (s.has_path) {
            EXPECT_EQ(status.find("path")->as_string(), (models / "m1.gguf").string()) << why;
        }
        // Space is needed exactly while the model is not ready: the first two rows must give more
        // than zero and the whole file zero. The row with an update is left out of this rule.
        if (!s.update) {
            EXPECT_EQ(status.find("requiredDiskBytes")->as_u64() == 0, s.has_path) << why;
        }
    }
    // One list fetch; the later calls read the young cached list.
    std::size_t list_requests = 0;
    // The comparison is for the whole path, so the request for the ".sig" file beside the list is
    // not counted.
    for (const auto& r : origin.requests()) list_requests += r.path == kListPath;
    EXPECT_EQ(list_requests, 1u);
    p.close_input();
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
}

TEST(AiHeadless, ModelInfoWithoutAListAnswersTheFetchText) {
    vt::TempDir root;
    vt::HttpOrigin origin{vt::HttpOrigin::Scheme::Https};  // no routes: every request is refused
    const std::string public_key = base64_encode(vt::test_signing_key().public_key_file());
    HeadlessProcess p(root.path(),
                      vt::HeadlessProgram{VELQUOR_AI_TEST_HOST,
                                          {{"VELQUOR_TEST_AI_MANIFEST_URL", origin.url("/ai/velquor/manifest.v2.json")},
                                           {"VELQUOR_TEST_AI_PUBKEY", public_key},
                                           {"VELQUOR_TEST_AI_CA_FILE", vt::test_tls().ca_certificate.string()}}});
    p.send(R"({"id":1,"cmd":"ai_model_info","args":{}})");
    // The text has to hold for an origin that answers but has no list, not just for a dead
    // network.
    EXPECT_EQ(json::write(p.answer(1, 30s)), R"({"id":1,"error":"no internet connection and no cached manifest yet"})");
    // A failed fetch must leave no list behind, or a later call could take it for a cached one.
    // The request count below proves that the origin was really asked.
    EXPECT_FALSE(fs::exists(p.data_dir() / "ai" / "manifest.json"));
    EXPECT_GE(origin.request_count(), 1u);
    p.close_input();
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
}

}  // namespace
