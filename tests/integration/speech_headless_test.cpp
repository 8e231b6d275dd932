// The speech commands through the headless door, against a loopback HTTPS
// origin serving a signed download list with a speech pack. The test host
// trusts the test CA and the test signing key; the shipped program does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "crypto/digest.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/speech_manifest.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_tls.hpp"
#include "headless_process.hpp"
#include "modules/ai_speech/speech_pack.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
namespace fs = std::filesystem;
namespace vt = velquor::testing;
using vt::HttpOrigin;
using vt::Route;

// The signature is served under this same path with `.sig` added.
constexpr std::string_view kListPath = "/ai/velquor/manifest.v2.json";

// The status the door should report, its fields in the order it writes them. On a machine or build
// without speech support the arguments are ignored and nothing is offered, so the tests can make
// the same calls everywhere. With support, `status_json(false, 3012, 0)` gives
// `"offered":true,"ready":false,"bytesNeeded":3012,"bytesOnDisk":0`.
std::string status_json(bool ready, std::uint64_t needed, std::uint64_t on_disk) {
    if (!ai_speech::cpu_supports_speech() || !ai_speech::speech_engine_in_build())
        return R"({"offered":false,"ready":false,"bytesNeeded":0,"bytesOnDisk":0})";
    return "{\"offered\":true,\"ready\":" + std::string(ready ? "true" : "false") +
           ",\"bytesNeeded\":" + std::to_string(needed) + ",\"bytesOnDisk\":" + std::to_string(on_disk) + "}";
}

// Each test changes `pack` or the routes as it needs, then calls `serve_list()` and `start()`. The
// door is declared last and so destroyed first, while its data folder and the origin still exist.
class SpeechHeadless : public ::testing::Test {
protected:
    vt::TempDir root;
    vt::TempDir files;
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    vt::SpeechPackFixture pack;
    std::string face;
    // 3012 bytes that download and verify like a model but that the engine cannot load.
    std::string model = std::string(3000, 'w') + "speech model";
    std::unique_ptr<vt::HeadlessProcess> door;

    // Serves the two files but no list, so a test that never calls `serve_list()` sees an origin
    // without one. Sizes and checksums are taken from the very bytes served, which is what lets an
    // untouched pack verify.
    void SetUp() override {
        face = vt::face_archive(files.path(), pack.face_exe);
        pack.face_url = origin.url("/face.tar.gz");
        pack.face_bytes = face.size();
        pack.face_sha = crypto::sha256_hex(face);
        pack.model_url = origin.url("/speech.gguf");
        pack.model_bytes = model.size();
        pack.model_sha = crypto::sha256_hex(model);
        origin.route("/face.tar.gz", Route::ok(face).ranges());
        origin.route("/speech.gguf", Route::ok(model).ranges());
    }

    // Writes the list from `pack` as it stands now and signs exactly those bytes. A later change
    // to `pack` reaches the door only after another call. Without the pack the list is still valid
    // and signed, but offers no speech download.
    void serve_list(bool with_pack = true) {
        const std::string list = vt::speech_manifest_json(1, with_pack ? &pack : nullptr);
        origin.route(std::string(kListPath), Route::ok(list));
        const std::string signature = vt::test_signing_key().sign(list, vt::MinisignForm::Prehashed, "t");
        origin.route(std::string(kListPath) + ".sig", Route::ok(base64_encode(signature)));
    }

    // Every door of a test uses the same root folder, so a second one finds what the first left on
    // disk. The assignment would destroy the old process only after the new one is made, so a
    // restart calls `door.reset()` first.
    void start() {
        const std::string public_key = base64_encode(vt::test_signing_key().public_key_file());
        door = std::make_unique<vt::HeadlessProcess>(
            root.path(), vt::HeadlessProgram{VELQUOR_AI_TEST_HOST,
                                             {{"VELQUOR_TEST_AI_MANIFEST_URL", origin.url(kListPath)},
                                              {"VELQUOR_TEST_AI_PUBKEY", public_key},
                                              {"VELQUOR_TEST_AI_CA_FILE", vt::test_tls().ca_certificate.string()}}});
    }

    // Sends a call now; its answer comes from answer().
    int send(std::string_view cmd, std::string_view args = "{}") { return door->send_call_text(cmd, args); }
    // The answer without its id: {"ok":…} or {"error":…}.
    std::string answer(int id, std::chrono::milliseconds limit = 60s) {
        std::string line = json::write(door->answer(json::Value(static_cast<std::uint64_t>(id)), limit));
        // The cut is by length and relies on the id being written first: from `{"id":7,"ok":null}`
        // the eight characters `{"id":7,` go and the brace is put back, which leaves
        // `{"ok":null}`.
        const std::string head = "{\"id\":" + std::to_string(id) + ",";
        return "{" + line.substr(head.size());
    }
    std::string call(std::string_view cmd, const std::string& args = "{}") { return answer(send(cmd, args)); }

    // Stages of the progress events of one asset, repeats folded.
    std::vector<std::string> stages(std::string_view asset) const {
        std::vector<std::string> out;
        for (const json::Value& e : door->events()) {
            const json::Value* name = e.find("event");
            if (!name || name->as_string() != "ai:model:progress") continue;
            const json::Value& p = *e.find("payload");
            if (p.find("asset")->as_string() != asset) continue;
            const std::string stage = p.find("stage")->as_string();
            // Only neighbouring repeats are folded: downloading, downloading, verifying becomes
            // two entries, but a stage that came back later would be listed again. The events are
            // those of the current door, so a restart begins with none.
            if (out.empty() || out.back() != stage) out.push_back(stage);
        }
        return out;
    }
    // Counts over the whole test, across restarts of the door, because the origin outlives them.
    std::size_t requests_for(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : origin.requests()) n += r.path == path;
        return n;
    }
    fs::path ai() const { return door->data_dir() / "ai"; }
};

const std::string kUnreadable = R"({"error":"That recording can't be read."})";

// One continuous story: each step relies on the files the steps before it left on disk.
TEST_F(SpeechHeadless, DownloadStatusFaceFilesAndRemove) {
    serve_list();
    start();
    const std::uint64_t total = pack.face_bytes + pack.model_bytes;
    EXPECT_EQ(call("speech_status"), R"({"ok":)" + status_json(false, total, 0) + "}");
    EXPECT_EQ(call("speech_face_file", R"({"which":"loader"})"), R"({"error":"The face check files are missing"})");
    // `%%` is not base64, yet the answer is about the absent download: that check comes before the
    // recording is decoded.
    EXPECT_EQ(call("speech_transcribe", R"({"wav":"%%"})"),
              R"({"error":"The offline interview download isn't on this computer."})");

    EXPECT_EQ(call("speech_download"), R"({"ok":)" + status_json(true, 0, total) + "}");
    // Only the face files arrive as an archive, so only they have an extracting stage; the model
    // is a single file.
    EXPECT_EQ(stages("runtime-face"), (std::vector<std::string>{"downloading", "verifying", "extracting", "complete"}));
    EXPECT_EQ(stages(pack.model_id), (std::vector<std::string>{"downloading", "verifying", "complete"}));
    // Face files first, then the model, each in rising order.
    std::map<std::string, double> last;
    bool model_started = false;
    for (const json::Value& e : door->events()) {
        const json::Value* p = e.find("payload");
        if (!p || !p->find("asset")) continue;
        const std::string asset = p->find("asset")->as_string();
        const double progress = p->find("progress")->number_as_f64();
        // An asset seen for the first time is compared with 0, the value the map creates for it.
        // Equal progress is allowed, falling progress is not.
        EXPECT_GE(progress, last[asset]) << asset;
        last[asset] = progress;
        if (asset == pack.model_id) model_started = true;
        if (asset == "runtime-face") {
            EXPECT_FALSE(model_started) << "a face event after the model began";
        }
    }
    EXPECT_EQ(last["runtime-face"], 100.0);
    EXPECT_EQ(last[pack.model_id], 100.0);
    EXPECT_EQ(vt::read_file(ai() / "models" / (pack.model_id + ".gguf")), model);
    // The checksum is kept in a file of its own beside the model, and removal has to take both.
    EXPECT_EQ(vt::read_file(ai() / "models" / (pack.model_id + ".gguf.sha256")), pack.model_sha);

    EXPECT_EQ(call("speech_status"), R"({"ok":)" + status_json(true, 0, total) + "}");
    // The length is spelled out because the bytes contain a NUL, where a plain literal would end:
    // 10 letters and 3 bytes make 13. The wasm bytes below begin with a NUL and would otherwise
    // come out empty.
    const std::string face_model = std::string("face-model\xff\x00\x01", 13);
    EXPECT_EQ(call("speech_face_file", R"({"which":"model"})"),
              R"({"ok":")" + base64_encode(face_model) + R"(","encoding":"base64"})");
    EXPECT_EQ(call("speech_face_file", R"({"which":"loader"})"),
              R"({"ok":")" + base64_encode(std::string_view("loader-js")) + R"(","encoding":"base64"})");
    EXPECT_EQ(call("speech_face_file", R"({"which":"wasm"})"),
              R"({"ok":")" + base64_encode(std::string_view("\0asm\x01", 5)) + R"(","encoding":"base64"})");
    // The names are matched with their case.
    EXPECT_EQ(call("speech_face_file", R"({"which":"LOADER"})"), R"({"error":"unknown face check file"})");

    // A second download finds everything in place: nothing is fetched but the list.
    const std::size_t events_before = door->events().size();
    EXPECT_EQ(call("speech_download"), R"({"ok":)" + status_json(true, 0, total) + "}");
    EXPECT_EQ(door->events().size(), events_before);
    EXPECT_EQ(requests_for("/face.tar.gz"), 1u);
    EXPECT_EQ(requests_for("/speech.gguf"), 1u);

    // Transcription: the argument and size checks, then the engine, which
    // finds no model it can load in these bytes.
    EXPECT_EQ(call("speech_transcribe", R"({"wav":"UklG\nRg=="})"), kUnreadable);
    EXPECT_EQ(call("speech_transcribe", R"({})"),
              R"({"error":"invalid args `wav` for command `speech_transcribe`: command speech_transcribe missing required key wav"})");
    if (ai_speech::cpu_supports_speech()) {
        EXPECT_EQ(call("speech_transcribe", R"({"wav":""})"), kUnreadable);
        // The length is given because of the NULs inside. The literal is split before `data`
        // because `d` and `a` are hex digits and would be read as part of the escape in front of
        // them.
        const std::string wav = std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00"
                                            "\x00\x7d\x00\x00\x02\x00\x10\x00" "data\x02\x00\x00\x00\x01\x00", 46);
        // This recording passes the checks on the argument, so the error comes from the step after
        // them: loading the model, or finding that the build has no engine.
        EXPECT_EQ(call("speech_transcribe", R"({"wav":")" + base64_encode(wav) + R"("})"),
                  ai_speech::speech_engine_in_build()
                      ? R"x({"error":"The speech model could not load (Failed to create a new whisper context.)"})x"
                      : R"({"error":"Speech recognition is not available in this build of the app."})");
    }

    EXPECT_EQ(call("speech_remove"), R"({"ok":)" + status_json(false, total, 0) + "}");
    EXPECT_FALSE(fs::exists(ai() / "runtime" / pack.build));
    EXPECT_FALSE(fs::exists(ai() / "models" / (pack.model_id + ".gguf")));
    EXPECT_FALSE(fs::exists(ai() / "models" / (pack.model_id + ".gguf.sha256")));
    EXPECT_EQ(call("speech_face_file", R"({"which":"model"})"), R"({"error":"The face check files are missing"})");
    // Removing what is already gone succeeds with the same answer.
    EXPECT_EQ(call("speech_remove"), R"({"ok":)" + status_json(false, total, 0) + "}");
}

TEST_F(SpeechHeadless, ChecksumMismatchKeepsTheFaceFilesAndDropsThePart) {
    // Has the form of a SHA-256 in hex but is not the model's. The size in the list stays right,
    // so the transfer completes and the failure comes at verifying.
    pack.model_sha = std::string(64, 'd');
    serve_list();
    start();
    EXPECT_EQ(call("speech_download"),
              R"({"error":"The download arrived damaged. Your network may be modifying downloads."})");
    EXPECT_EQ(stages(pack.model_id), (std::vector<std::string>{"downloading", "verifying", "error"}));
    EXPECT_EQ(stages("runtime-face").back(), "complete");
    EXPECT_FALSE(fs::exists(ai() / "models" / (pack.model_id + ".gguf")));
    // Any entry at all is a failure, so a partial file under some other name is caught too.
    for (const auto& e : fs::directory_iterator(ai() / "models")) ADD_FAILURE() << "left behind: " << e.path();
    // The face files were finished before the model failed and still count as on disk; only the
    // model's bytes are needed again.
    EXPECT_EQ(call("speech_status"), R"({"ok":)" + status_json(false, pack.model_bytes, pack.face_bytes) + "}");

    // A damaged face archive stops the download before the model.
    door.reset();
    start();  // the same data folder, a fresh process
    // The face files kept from the first half must go, or the next download would find them in
    // place and never fetch the damaged archive.
    EXPECT_EQ(call("speech_remove"), R"({"ok":)" + status_json(false, pack.face_bytes + pack.model_bytes, 0) + "}");
    // As many bytes as the list promises, so the content is wrong but not the size.
    origin.route("/face.tar.gz", Route::ok(std::string(face.size(), 'x')).ranges());
    EXPECT_EQ(call("speech_download"), R"({"error":"The assistant runtime arrived damaged."})");
    EXPECT_EQ(stages("runtime-face").back(), "error");
    // This door is new, so the model events of the first half are not among its own.
    EXPECT_TRUE(stages(pack.model_id).empty()) << "the model is not touched";
}

TEST_F(SpeechHeadless, SecondDownloadRefusedAndCancelStopsTheTransfer) {
    // The transfer stops after 1000 of the 3012 bytes, which keeps the download running while the
    // second one and the cancel are sent.
    origin.route("/speech.gguf", Route::ok(model).ranges().stall_after(1000, 60s));
    serve_list();
    start();
    const int download = send("speech_download");
    (void)velquor::testing::eventually([&] { return requests_for("/speech.gguf") != 0; }, 30s);
    // The result of the wait is dropped because this check reports a request that never came. Past
    // this point the first download is known to have reached the model.
    ASSERT_EQ(requests_for("/speech.gguf"), 1u);
    EXPECT_EQ(call("speech_download"), R"({"error":"That download is already in progress."})");
    EXPECT_EQ(call("ai_model_cancel"), R"({"ok":null})");
    EXPECT_EQ(answer(download), R"({"error":"Download cancelled."})");
    EXPECT_EQ(stages(pack.model_id).back(), "cancelled");
    // The 1000 bytes already received do not count: the whole model is needed again.
    EXPECT_EQ(call("speech_status"), R"({"ok":)" + status_json(false, pack.model_bytes, pack.face_bytes) + "}");
}

TEST_F(SpeechHeadless, NoPackNoListAndOtherPlatforms) {
    start();  // nothing served: no list at all
    // Written out rather than taken from `status_json`, because nothing is offered here even where
    // speech is supported.
    const std::string none = R"({"ok":{"offered":false,"ready":false,"bytesNeeded":0,"bytesOnDisk":0}})";
    EXPECT_EQ(call("speech_status"), none);
    EXPECT_EQ(call("speech_face_file", R"({"which":"wasm"})"),
              R"({"error":"no internet connection and no cached manifest yet"})");

    // The door is already running, so the download has to fetch the list anew; the answers after
    // it rest on that list.
    serve_list(false);
    EXPECT_EQ(call("speech_download"), R"({"error":"Offline interviews aren't available yet."})");
    EXPECT_EQ(call("speech_status"), none);
    for (const char* cmd : {"speech_remove", "speech_face_file"})
        EXPECT_EQ(call(cmd, R"({"which":"model"})"), R"({"error":"Offline interviews aren't available yet."})") << cmd;
    // An empty recording would be unreadable, but the missing pack is reported first.
    EXPECT_EQ(call("speech_transcribe", R"({"wav":""})"), R"({"error":"Offline interviews aren't available yet."})");

    pack.platforms = R"(["darwin-arm64"])";
    serve_list();
    EXPECT_EQ(call("speech_download"), R"({"error":"The assistant is not available on this type of computer."})");
    EXPECT_EQ(stages("runtime-face").back(), "complete") << "the face files come first";
    // The model is refused before its transfer begins, so `error` is its only stage and the origin
    // sees no request for it.
    EXPECT_EQ(stages(pack.model_id), (std::vector<std::string>{"error"}));
    EXPECT_EQ(requests_for("/speech.gguf"), 0u);
}

}  // namespace
