// The model commands that consult the model server, against a loopback HTTPS
// origin serving the signed list, a runtime archive and the models; the
// server is a scripted stand-in.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "ai_test_support.hpp"
#include "crypto/digest.hpp"
#include "fixtures/archive_builder.hpp"
#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"
#include "modules/ai_backend/capability_report.hpp"
#include "modules/ai_backend/verdict_cache.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/model_commands.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/model_status.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "runtime/runtime.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/log/capture.hpp"
#include "util/whole_file.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_runtime;
using types::ai::AiServerStatus;
using velquor::testing::AiTestRig;
using velquor::testing::HttpOrigin;
using velquor::testing::Route;
using velquor::testing::signature_for;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

constexpr std::string_view kManifestPath = "/ai/velquor/manifest.v2.json";

// A scripted model server: what it says it runs, and what it was asked.
struct FakeServer {
    AiServerStatus status;
    std::vector<std::string> stops;
    // The default answer captures this, so the object has to stay where it was built. A copy would
    // carry a function that still reads the original's status.
    std::function<AiServerStatus()> on_ensure = [this] { return status; };

    // The functions handed out refer back to this object, which must outlive the control and any
    // task started from it. A lambda's captures live in the lambda and not in the coroutine's
    // frame, so the control itself must also last until the task ends.
    ServerControl control() {
        ServerControl c;
        c.status = [this]() -> runtime::Task<AiServerStatus> { co_return status; };
        // Keeps the reason for the test to check and resets status, so a later status query in the
        // same command finds no running server. The replacement tests depend on this to tell one
        // stop from two.
        c.stop = [this](std::string reason) -> runtime::Task<void> {
            stops.push_back(std::move(reason));
            status = {};
            co_return;
        };
        // Ignores its flag and runs whatever the test has put in on_ensure. A throw from there
        // leaves through the task, which is how a failed start is simulated.
        c.ensure = [this](bool) -> runtime::Task<AiServerStatus> { co_return on_ensure(); };
        return c;
    }
};

AiServerStatus running(std::string model, std::string backend = "cpu") {
    AiServerStatus s;
    s.running = s.ready = true;
    s.model_id = std::move(model);
    s.backend = std::move(backend);
    return s;
}

// Serves a small but complete download site: a signed list, a runtime archive and one model whose
// digests are real, so the commands can verify and install them for real. As in the fetch tests,
// origin comes before rig because the rig takes its URL.
class ModelCommands : public ::testing::Test {
protected:
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    AiTestRig rig{origin.url(kManifestPath)};
    FakeServer server;
    std::string model_body = std::string(300'000, 'm');
    std::string archive;

    // The order matters. list() puts the archive's size and digest into the JSON, so the archive
    // has to be built and read before the list is served.
    ModelCommands() {
        const fs::path file = rig.app.dir.path() / "ai_runtime.zip";
        // The program sits under bin/ in the archive and is marked executable. After installation
        // the tests find it directly in the backend's folder, without bin/.
        vt::write_test_archive(file, vt::ArchiveFormat::Zip,
                               {vt::ArchiveItem::file("bin/llama-server", "#!/bin/sh\n", 0755)});
        archive = *read_whole_file_text(file);
        origin.route("/llama-b1-bin-linux-x64.zip", Route::ok(archive));
        origin.route("/m1.gguf", Route::ok(model_body).ranges());
        serve(list());
    }

    // extra is pasted in just before the closing brace and so must start with a comma. The URL
    // follows from the id, but m1 is the only model with a route, so other ids can be listed but
    // not downloaded.
    std::string model_json(const std::string& id, std::uint64_t bytes, const std::string& sha, unsigned rank,
                           const std::string& extra = "") {
        return fmt::format(R"({{"id":"{}","url":"{}","bytes":{},"sha256":"{}","rank":{}{}}})", id,
                           origin.url("/" + id + ".gguf"), bytes, sha, rank, extra);
    }
    // With no argument the list holds m1 with its true size and digest. Doubled braces are fmt's
    // way of writing a literal brace, which is why the JSON looks overfull.
    std::string list(std::string models = "") {
        if (models.empty()) models = model_json("m1", model_body.size(), crypto::sha256_hex(model_body), 0);
        return fmt::format(
            R"({{"schema":1,"serial":1,"runtime":{{"build":"b1","backends":{{"linux-x64":{{"cpu":)"
            R"({{"url":"{}","bytes":{},"sha256":"{}","exe":"llama-server"}}}}}}}},"models":[{}]}})",
            origin.url("/llama-b1-bin-linux-x64.zip"), archive.size(), crypto::sha256_hex(archive), models);
    }
    // Signs whatever it is given, so a test can change the list's content freely and still get
    // past verification.
    void serve(const std::string& l) {
        origin.route(std::string(kManifestPath), Route::ok(l));
        origin.route(std::string(kManifestPath) + ".sig", Route::ok(signature_for(l)));
    }
    template <typename T>
    T run(runtime::Task<T> t) {
        return rig.app.runtime.block_on(std::move(t));
    }
    // accepted is the download size the user agreed to. Passing 0 skips the comparison, as the
    // later tests do when size is not their subject. Without an id the command picks a model
    // itself.
    types::ai::AiModelStatus download(std::uint64_t accepted, std::optional<std::string> id = "m1") {
        return run(model_download(rig.ai_runtime, server.control(), accepted, std::move(id)));
    }
    // Flattens each progress event into "asset:stage" and its percentage, for example
    // "m1:verifying" with 90, so the tests can compare plain pairs in the order they were sent.
    std::vector<std::pair<std::string, unsigned>> stages() {
        std::vector<std::pair<std::string, unsigned>> out;
        for (const std::string& p : rig.progress()) {
            const json::Value v = json::parse(p);
            out.emplace_back(v.find("asset")->as_string() + ":" + v.find("stage")->as_string(),
                             static_cast<unsigned>(v.find("progress")->as_u64()));
        }
        return out;
    }
};

TEST_F(ModelCommands, DownloadInstallsRuntimeThenModelWithOrderedProgress) {
    // 300,000 + 8,388,608 is the largest accepted size that still passes; the next test goes one
    // byte further and is refused. The runtime archive is not part of this comparison.
    const types::ai::AiModelStatus s = download(model_body.size() + 8'388'608);
    EXPECT_EQ(s.state, "ready");
    EXPECT_EQ(s.path, model_file_path(*rig.ai_runtime, "m1").string());
    EXPECT_EQ(s.runtime_bytes, 0u);
    EXPECT_TRUE(fs::is_regular_file(rig.ai_runtime->runtime_dir / "b1" / "cpu" / "llama-server"));
    EXPECT_EQ(*read_whole_file_text(model_sha_path(*rig.ai_runtime, "m1")), crypto::sha256_hex(model_body));

    const auto got = stages();
    ASSERT_FALSE(got.empty());
    // Progress never goes back within an asset; the runtime ends before the model starts.
    std::size_t runtime_done = got.size(), model_first = got.size();
    // got.size() stands for "not found" in both positions. If the runtime never completes,
    // runtime_done keeps that value and the EXPECT_LT below fails, as it should.
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].first == "runtime-cpu:complete") runtime_done = i;
        if (got[i].first.starts_with("m1:") && model_first == got.size()) model_first = i;
        // Three characters are enough to tell the assets apart: "run" for the runtime and "m1:"
        // for the model. Percentages are compared within one asset, because they start over when
        // the model follows the runtime.
        if (i > 0 && got[i].first.substr(0, 3) == got[i - 1].first.substr(0, 3)) {
            EXPECT_GE(got[i].second, got[i - 1].second) << got[i].first;
        }
    }
    EXPECT_LT(runtime_done, model_first);
    EXPECT_EQ(got.back(), (std::pair<std::string, unsigned>{"m1:complete", 100}));
    EXPECT_NE(std::find(got.begin(), got.end(), std::pair<std::string, unsigned>{"m1:verifying", 90}), got.end());
    EXPECT_TRUE(server.stops.empty()) << "nothing was replaced";

    // Installed with its record: answered at once, no events.
    const std::size_t events = rig.progress().size();
    // 0 is passed as the accepted size here, and the equal event count shows that the second call
    // neither downloaded nor announced anything.
    EXPECT_EQ(download(0).state, "ready");
    EXPECT_EQ(rig.progress().size(), events);
    // The learner had no saved choice: the model the assistant would pick is saved.
    EXPECT_EQ(read_selected_model(*rig.ai_runtime), "m1");
}

// Goes through the refusals of a download request. The size may differ from the listed one by up
// to 8,388,608 bytes, and an unknown or unsuitable model gets its own message.
TEST_F(ModelCommands, SizeCheckAndRefusalsComeBeforeAnyDownload) {
    const auto err = [&](std::uint64_t accepted, std::optional<std::string> id) {
        return vt::error_of([&] { (void)download(accepted, std::move(id)); });
    };
    EXPECT_EQ(err(model_body.size() + 8'388'609, "m1"),
              "The download size changed. Please reopen the assistant and try again.");
    // Tests the lower side of the tolerance where it can. The sizes are unsigned, so for this
    // 300,000-byte model the subtraction would wrap around; the fixed 1,000,000,000 is used
    // instead, which is far too high and refused as well.
    EXPECT_EQ(err(model_body.size() > 8'388'609 ? model_body.size() - 8'388'609 : 1'000'000'000, "m1"),
              "The download size changed. Please reopen the assistant and try again.");
    EXPECT_EQ(err(0, "nope"), "That model is not available any more.");
    EXPECT_TRUE(rig.progress().empty());

    // The same unsuitable model gives two messages: one when it is asked for by name, another when
    // the command has to choose and finds nothing that fits this computer.
    serve(list(model_json("m1", 100, std::string(64, 'a'), 0, R"(,"platforms":["darwin-arm64"])")));
    EXPECT_EQ(err(0, "m1"), "Not available on this type of computer.");
    EXPECT_EQ(err(0, std::nullopt), "No assistant model is available for this computer.");
}

TEST_F(ModelCommands, ReplacingFilesStopsOnlyTheServerUsingThem) {
    // A runtime program that is not the installed copy of this archive.
    const fs::path exe = rig.ai_runtime->runtime_dir / "b1" / "cpu" / "llama-server";
    fs::create_directories(exe.parent_path());
    vt::write_file(exe, "old");
    // A model republished: its record names another digest.
    vt::write_file(model_file_path(*rig.ai_runtime, "m1"), "old model");
    // The record holds a digest other than the one in the list. That mismatch is what marks the
    // model as re-published and leads to a new download.
    vt::write_file(model_sha_path(*rig.ai_runtime, "m1"), std::string(64, 'b'));
    // The server runs m1 on the cpu backend, so both the runtime and the model about to be
    // replaced are in use. The first stop clears the status, and the model step then has nothing
    // left to stop.
    server.status = running("m1");
    log::LogCapture logs;
    EXPECT_EQ(download(0).state, "ready");
    EXPECT_EQ(server.stops, (std::vector<std::string>{"replacing the runtime with its new version"}))
        << "the stop for the runtime left no server for the model step";
    EXPECT_TRUE(logs.contains("[ai] m1 was re-published; downloading the new version"));
    EXPECT_EQ(*read_whole_file_text(model_file_path(*rig.ai_runtime, "m1")), model_body);

    // Republished again while the server runs it on another backend: only the model step stops it.
    vt::write_file(model_sha_path(*rig.ai_runtime, "m1"), std::string(64, 'c'));
    vt::write_file(model_file_path(*rig.ai_runtime, "m1"), "older");
    // The download above left a proper cpu runtime in place, so there is no runtime to replace.
    // The model file is in use whatever the backend, so a server on vulkan must still be stopped
    // before the file changes.
    server.status = running("m1", "vulkan");
    server.stops.clear();
    EXPECT_EQ(download(0).state, "ready");
    EXPECT_EQ(server.stops, (std::vector<std::string>{"replacing the model with its new version"}));
}

// A model file that has no digest record is not thrown away. Its content is hashed, and when it
// matches the list the record is written and the file stays. The runtime is still fetched, so
// other progress events do appear.
TEST_F(ModelCommands, ExistingFileWithoutRecordIsHashedAndKept) {
    vt::write_file(model_file_path(*rig.ai_runtime, "m1"), model_body);
    ASSERT_TRUE(rig.ai_runtime->downloads);
    const auto s = run(model_download(rig.ai_runtime, server.control(), 0, std::string("m1")));
    EXPECT_EQ(s.state, "ready");
    EXPECT_EQ(*read_whole_file_text(model_sha_path(*rig.ai_runtime, "m1")), crypto::sha256_hex(model_body));
    for (const auto& [stage, progress] : stages()) EXPECT_NE(stage, "m1:complete") << "no new model was put in place";
    // The digest record is checked without regard to case or a final line break.
    vt::write_file(model_sha_path(*rig.ai_runtime, "m1"), " " + [&] {
        // Builds the digest in capitals. The cast to unsigned char matters because toupper is
        // undefined for negative values, which a plain char can hold.
        std::string up = crypto::sha256_hex(model_body);
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return up;
    }() + "\n");
    types::ai::AiModelEntry entry;
    entry.id = "m1";
    entry.bytes = 1;  // the record decides, not the size
    entry.sha256 = crypto::sha256_hex(model_body);
    EXPECT_TRUE(model_installed(*rig.ai_runtime, entry));
}

TEST_F(ModelCommands, SwitchGoesBackToThePreviousChoiceWhenTheNewModelFails) {
    write_selected_model(*rig.ai_runtime, std::string("m1"));
    // Behaves like a server that starts whichever model is saved: m2 fails, anything else comes
    // up. The command saves m2, stops the server and tries to start it, then saves m1 again and
    // starts that. The user is told about both the failure and the way back.
    server.on_ensure = [this] {
        const auto chosen = read_selected_model(*rig.ai_runtime);
        if (chosen == "m2") throw Error("The assistant could not start. m2 broke");
        return running(chosen.value_or("auto"));
    };
    log::LogCapture logs;
    EXPECT_EQ(vt::error_of([&] { (void)run(switch_model(rig.ai_runtime, server.control(), "m2")); }),
              "That model could not start, so the assistant went back to the one you had. The assistant could not "
              "start. m2 broke");
    EXPECT_EQ(read_selected_model(*rig.ai_runtime), "m1");
    // One stop is enough for two start attempts, because the failed m2 left nothing running.
    EXPECT_EQ(server.stops, (std::vector<std::string>{"switching model"}));
    EXPECT_TRUE(logs.contains("[ai] could not start m2 (The assistant could not start. m2 broke); switching back"));

    // Neither starts: the second start's failure; no earlier choice: the file is deleted.
    write_selected_model(*rig.ai_runtime, std::nullopt);
    // With both starts failing, the message is the plain failure, without the sentence about going
    // back. There was no earlier choice to restore, so selected.json is removed instead of being
    // left naming m2.
    server.on_ensure = [] () -> AiServerStatus { throw Error("second"); };
    EXPECT_EQ(vt::error_of([&] { (void)run(switch_model(rig.ai_runtime, server.control(), "m2")); }), "second");
    EXPECT_FALSE(fs::exists(rig.ai_runtime->ai_dir / "selected.json"));

    // The same model still restarts.
    server.on_ensure = [this] { return running(*read_selected_model(*rig.ai_runtime)); };
    server.stops.clear();
    // on_ensure dereferences the saved choice unchecked. That works because switch_model saves
    // "m1" before it starts the server, although nothing was saved when the call began.
    EXPECT_EQ(run(switch_model(rig.ai_runtime, server.control(), "m1")).model_id, "m1");
    EXPECT_EQ(server.stops.size(), 1u);
}

// Selecting is refused before anything changes: the running server is not stopped and no choice is
// saved. An id that is not in the list is told apart from one that is listed but not downloaded.
TEST_F(ModelCommands, SelectNeedsTheModelDownloaded) {
    EXPECT_EQ(vt::error_of([&] { (void)run(model_select(rig.ai_runtime, server.control(), "m1")); }),
              "Download this model before switching to it.");
    EXPECT_TRUE(server.stops.empty());
    EXPECT_FALSE(fs::exists(rig.ai_runtime->ai_dir / "selected.json"));
    EXPECT_EQ(vt::error_of([&] { (void)run(model_select(rig.ai_runtime, server.control(), "zz")); }),
              "That model is not available any more.");
}

TEST_F(ModelCommands, ListSortsAndNamesTheRunningModel) {
    const std::string sha(64, 'a');
    // Lower rank comes first, and equal ranks are ordered by size: "first" leads with rank 0
    // despite its 5,000 bytes, then "small" with 100 before "big" with 900. The helper model and
    // the one for another platform are left out.
    serve(list(model_json("big", 900, sha, 1) + "," + model_json("small", 100, sha, 1) + "," +
               model_json("first", 5000, sha, 0) + "," + model_json("other", 10, sha, 0, R"(,"role":"helper")") + "," +
               model_json("mac", 10, sha, 0, R"(,"platforms":["darwin-arm64"])")));
    server.status = running("small");
    const types::ai::AiModelList l = run(models_list(rig.ai_runtime, server.control()));
    std::vector<std::string> ids;
    for (const auto& m : l.models) ids.push_back(m.status.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"first", "small", "big"}));
    EXPECT_EQ(l.running_id, "small");
    EXPECT_TRUE(l.active_id.has_value());
}

// Removal is refused while the model is running and while it is downloading, and the file survives
// both. Once neither holds, the file goes.
TEST_F(ModelCommands, RemoveRefusesAModelInUseOrDownloading) {
    vt::write_file(model_file_path(*rig.ai_runtime, "m1"), model_body);
    server.status = running("m1");
    EXPECT_EQ(vt::error_of([&] { run(model_remove(rig.ai_runtime, server.control(), "m1")); }),
              "Switch to another model before removing this one.");
    server.status = {};
    {
        // Registers m1 as downloading for as long as guard lives. The enclosing block ends that
        // before the successful removal further down, which would otherwise be refused too.
        auto guard = begin_download("m1", *rig.ai_runtime, std::nullopt);
        EXPECT_EQ(vt::error_of([&] { run(model_remove(rig.ai_runtime, server.control(), "m1")); }),
                  "Cancel the download before removing this model.");
    }
    EXPECT_TRUE(fs::exists(model_file_path(*rig.ai_runtime, "m1")));
    EXPECT_EQ(vt::error_of([&] { run(model_remove(rig.ai_runtime, server.control(), "gone")); }),
              "That model is not one the assistant knows.");
    // A saved backend verdict belongs to one build and model, so removing the model has to delete
    // its verdict along with the file.
    types::ai::BackendVerdict v = ai_backend::cpu_verdict("b1", "m1", "no Vulkan driver on this computer");
    ai_backend::save_backend_verdict(rig.ai_runtime->ai_dir, v);
    run(model_remove(rig.ai_runtime, server.control(), "m1"));
    EXPECT_FALSE(fs::exists(model_file_path(*rig.ai_runtime, "m1")));
    EXPECT_FALSE(fs::exists(ai_backend::backend_verdict_path(rig.ai_runtime->ai_dir, "m1")));
}

// Checks the report at the edges of its limits. The arguments are platform, memory in MB, cores,
// free disk in MB and a flag; the requirement lines come in the order system, memory, disk,
// processor.
TEST(CapabilityReport, RequirementLines) {
    using ai_backend::capability_report;
    // 2,199 MB is one short of the limit, yet both figures print as 2.1 GB: 2199 / 1024 and 2200 /
    // 1024 round to the same decimal. An unmet line carries no warning, since the warning is for
    // memory that is enough but tight.
    auto r = capability_report("linux-x64", 2199, 8, 5000, true);
    EXPECT_FALSE(r.supported);
    EXPECT_EQ(r.reason, "The assistant needs at least 2.1 GB of memory. This computer has 2.1 GB.");
    EXPECT_FALSE(r.requirements[1].met);
    EXPECT_FALSE(r.requirements[1].warning);

    // A free disk value of 0 means it could not be measured. That counts as met, so a failed
    // measurement doesn't lock the user out.
    r = capability_report("linux-x64", 2200, 4, 0, true);
    EXPECT_TRUE(r.supported);
    EXPECT_EQ(r.requirements[1].warning,
              "The assistant will work, but answers will be slower. 6 GB or more is comfortable.");
    EXPECT_EQ(r.requirements[2].actual, "Could not be checked");
    EXPECT_TRUE(r.requirements[2].met);
    EXPECT_FALSE(r.requirements[3].warning);
    EXPECT_EQ(r.requirements.size(), 4u);
    // 6,000 MB is the first value without the slowness warning, and 5,999 still has it.
    EXPECT_FALSE(capability_report("linux-x64", 6000, 4, 1, true).requirements[1].warning);
    EXPECT_TRUE(capability_report("linux-x64", 5999, 4, 1, true).requirements[1].warning);

    // Disk and processor both fall short here. The reason names the processor although the disk
    // line comes earlier in the list.
    r = capability_report("linux-x64", 8000, 1, 2399, true);
    EXPECT_EQ(r.reason, "The assistant needs at least 2 processor cores.");
    EXPECT_EQ(r.requirements[3].actual, "1 cores");
    EXPECT_FALSE(r.requirements[2].met);
    EXPECT_EQ(r.requirements[0].actual, "Linux (64-bit)");

    // 100 MB of memory is too little as well, but an unsupported system takes precedence in the
    // reason. Passing false for the flag adds a fifth line.
    r = capability_report("freebsd-x64", 100, 8, 5000, false);
    EXPECT_EQ(r.requirements[0].actual, "Not supported (freebsd-x64)");
    EXPECT_EQ(r.reason, "The AI assistant runs on Linux, Windows and macOS only.");
    ASSERT_EQ(r.requirements.size(), 5u);
    EXPECT_TRUE(r.requirements[4].met);

    // The whole text is compared, so key order and number formatting count too. The raw strings
    // need the extra j delimiter because the JSON contains a parenthesis directly followed by a
    // quote, in "Linux (64-bit)", which would end a plain raw string early.
    const std::string expected =
        R"j({"supported":true,"requirements":[{"label":"Operating system","needed":"Linux 64-bit, Windows 64-bit, or macOS","actual":"Linux (64-bit)","met":true},)j"
        R"j({"label":"Memory","needed":"2.1 GB or more","actual":"15.6 GB","met":true},)j"
        R"j({"label":"Free disk space","needed":"2.3 GB","actual":"2.9 GB","met":true},)j"
        R"j({"label":"Processor","needed":"2 cores or more","actual":"8 cores","met":true}],)j"
        R"j("platformKey":"linux-x64","cpuCount":8,"totalRamMb":16000,"freeDiskMb":3000,)j"
        R"j("sizing":{"tier":"high","contextSize":16384,"batchSize":1024,"threads":6,"threadsBatch":8,"modelBudgetMb":8000}})j";
    EXPECT_EQ(types::ai::serialize_capability_report(capability_report("linux-x64", 16000, 8, 3000, true)), expected);
    // The lowest tier ends at 3,999 MB; 4,000 already belongs to the next one.
    EXPECT_EQ(capability_report("linux-x64", 3999, 8, 1, true).sizing.tier, "minimal");
    EXPECT_EQ(capability_report("linux-x64", 4000, 8, 1, true).sizing.tier, "low");
}

}  // namespace
