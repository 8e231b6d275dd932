// Resumable transfers, their checks and runtime installs against a loopback HTTPS origin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <future>
#include <cstring>
#include <random>
#include <thread>

#include "ai_test_support.hpp"
#include "crypto/digest.hpp"
#include "fixtures/archive_builder.hpp"
#include "fixtures/error_of.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/run_tool.hpp"
#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/runtime_install.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "modules/ai_runtime/transfer.hpp"
#include "runtime/runtime.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::ai_runtime;
using velquor::testing::AiTestRig;
using velquor::testing::ArchiveFormat;
using velquor::testing::ArchiveItem;
using velquor::testing::HttpOrigin;
using velquor::testing::Route;
namespace fs = std::filesystem;
namespace vt = velquor::testing;

// The same length and seed give the same bytes, so a failing run can be repeated. The last copy is
// cut to what is left: for 100 bytes the final step at 96 writes 4. Random content hardly
// compresses, which keeps archives about as large as their padding.
std::string random_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937_64 gen(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return out;
}

class Transfer : public ::testing::Test {
protected:
    // The part path is built from the rig, so the rig has to be declared before it.
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    AiTestRig rig;
    fs::path part = rig.ai_runtime->models_dir / "m1.aaaaaaaa.gguf.part";
    runtime::CancelToken cancel;

    // Gives the hash of the whole file once bytes were received, or nothing when the part was
    // already complete and no transfer took place. The 0 and 88 are the lowest percentage and the
    // scale for progress, as in transfer_progress.
    std::optional<std::string> get(const std::string& path, std::uint64_t size) {
        return rig.app.runtime.block_on(download_to_part(*rig.ai_runtime, "m1", origin.url(path), part, size, cancel, 0, 88));
    }
    // AiFailure is caught first so that its message and kind are reported. The "plain: " prefix
    // and "(no error)" keep other outcomes from being taken for an expected message.
    std::string failure(const std::string& path, std::uint64_t size, ErrorKind* kind = nullptr) {
        try {
            (void)get(path, size);
        } catch (const AiFailure& f) {
            if (kind) *kind = f.kind();
            return f.message();
        } catch (const Error& e) {
            return "plain: " + e.full_text();
        }
        return "(no error)";
    }
};

TEST_F(Transfer, FreshCutResumedAndHashedWhileReceiving) {
    const std::string body = random_bytes(3'000'000);
    origin.route("/m", Route::ok(body).cut_after(1'000'000));
    ErrorKind kind{};
    const std::string cut = failure("/m", body.size(), &kind);
    EXPECT_TRUE(cut.starts_with("The download was interrupted (")) << cut;
    EXPECT_EQ(kind, ErrorKind::Truncated);
    // How much of the first 1,000,000 bytes reaches the disk before the cut varies, so the test
    // checks bounds and uses the real size for the Range header below.
    const auto kept = fs::file_size(part);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 1'000'000u);

    origin.route("/m", Route::ok(body).ranges());
    // This request brings just the rest of the file, yet the result is the hash of all 3,000,000
    // bytes. Hashing the new bytes alone would make every resumed download look damaged.
    EXPECT_EQ(get("/m", body.size()), crypto::sha256_hex(body)) << "the kept bytes are hashed before the rest";
    EXPECT_EQ(vt::read_file(part), body);
    EXPECT_EQ(origin.requests().back().header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(origin.requests().back().header("User-Agent"), "Velquor-AI/1.0");
    const auto events = rig.progress();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().starts_with(R"({"stage":"downloading","message":")")) << events.back();

    const std::size_t before = origin.request_count();
    EXPECT_EQ(get("/m", body.size()), std::nullopt) << "a complete part makes no request";
    EXPECT_EQ(origin.request_count(), before);
}

TEST_F(Transfer, AnswerClasses) {
    const std::string body = random_bytes(100);
    {
        // The answer is the whole file instead of the missing 60 bytes. Appending it to the 40 on
        // disk would give 140 bytes, so the part is started over.
        vt::write_file(part, body.substr(0, 40));
        origin.route("/whole", Route::ok(body));
        log::LogCapture capture;
        EXPECT_EQ(get("/whole", 100), crypto::sha256_hex(body));
        EXPECT_TRUE(capture.contains("[ai] origin ignored Range (HTTP 200); restarting from 0"));
    }
    {
        // The origin has 40 bytes and the resume asks from byte 50, so the range cannot be served.
        // The part is dropped and a second request without Range follows, which explains the two
        // requests and the 40 of 100 bytes.
        vt::write_file(part, body.substr(0, 50));
        origin.route("/short", Route::ok(body.substr(0, 40)).ranges());
        log::LogCapture capture;
        const std::size_t before = origin.request_count();
        EXPECT_EQ(failure("/short", 100), "The download did not finish (40 of 100 bytes). It will continue from here.");
        EXPECT_TRUE(capture.contains("[ai] 416 on resume; discarding partial and restarting"));
        EXPECT_EQ(origin.request_count(), before + 2);
        EXPECT_FALSE(origin.requests().back().header("Range").has_value());
    }
    {
        // Bytes 0-99 appended after the first 50 would corrupt the file, so an answer that does
        // not start where it was asked to ends the transfer and removes the part.
        vt::write_file(part, body.substr(0, 50));
        origin.route("/wrong", Route::ok(body).content_range("bytes 0-99/100"));
        log::LogCapture capture;
        EXPECT_EQ(failure("/wrong", 100), "The download server sent the wrong part of the file. Try again.");
        EXPECT_TRUE(capture.contains("[ai] origin answered with Content-Range bytes 0-99/100 for bytes=50-"));
        EXPECT_FALSE(fs::exists(part));
    }
    {
        // An HTTP error says nothing against the bytes already received, so they stay for a later
        // resume.
        vt::write_file(part, body.substr(0, 50));
        ErrorKind kind{};
        EXPECT_EQ(failure("/missing", 100, &kind), "Download failed (HTTP 404).");
        EXPECT_EQ(kind, ErrorKind::Offline);
        EXPECT_EQ(fs::file_size(part), 50u) << "kept";
    }
    {
        // The origin sends 100 bytes where 60 are expected. Such a part could never match, so it
        // is removed rather than kept.
        fs::remove(part);
        origin.route("/big", Route::ok(body));
        EXPECT_EQ(failure("/big", 60), "The download was larger than expected, so it was discarded.");
        EXPECT_FALSE(fs::exists(part));
        vt::write_file(part, body.substr(0, 61));
        EXPECT_EQ(get("/big", 0), crypto::sha256_hex(body)) << "no size known: a part is discarded, any size taken";
    }
    {
        fs::remove(part);
        origin.route("/go", Route::redirect(302, "http://127.0.0.1:9/x"));
        EXPECT_EQ(failure("/go", 100), "Could not reach the download server (redirected to a URL that is not https).");
    }
}

TEST_F(Transfer, CancelAndSilence) {
    const std::string body = random_bytes(200'000);
    // The origin goes silent for 20 seconds after 50,000 of 200,000 bytes, so the transfer is
    // surely still waiting when it is cancelled. It runs on its own thread because the call
    // blocks.
    origin.route("/stall", Route::ok(body).stall_after(50'000, 20s));
    auto running = std::async(std::launch::async, [&] { return failure("/stall", body.size()); });
    (void)vt::eventually([&] { return !rig.progress().empty(); }, 10s);
    cancel_all_downloads(*rig.ai_runtime);  // not registered: nothing happens
    cancel.cancel();
    // The limit is far below the 20 seconds of silence, so passing it shows that cancelling breaks
    // into a wait for data and does not need the next piece to arrive.
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get(), "Download cancelled.");
    EXPECT_NE(rig.progress().back().find(R"("stage":"cancelled")"), std::string::npos);
    EXPECT_GT(fs::file_size(part), 0u) << "what came stays for a resume";

    AiTestRig quick("https://127.0.0.1:9/x", true, 400ms);
    // The fixture's token is already cancelled and would stop these runs at once.
    runtime::CancelToken none;
    origin.route("/mute", Route::ok(body).stall_before_head(5s));
    origin.route("/pause", Route::ok(body).stall_after(1000, 5s));
    // The silence limits run on the rig's clock: once the silence has begun,
    // the test moves it past the limit instead of waiting one out (again
    // until the run ends, as a piece still on its way starts the silence anew).
    const auto run = [&](const std::string& path, const std::function<bool()>& silent) {
        std::atomic<bool> finished{false};
        std::thread mover([&] {
            while (!finished && !silent()) std::this_thread::sleep_for(1ms);
            while (!finished) {
                quick.clock.advance_ms(400);
                std::this_thread::sleep_for(20ms);
            }
        });
        std::string error = vt::error_of([&] {
            (void)quick.app.runtime.block_on(
                download_to_part(*quick.ai_runtime, "m2", origin.url(path), quick.ai_runtime->models_dir / "p", body.size(), none, 0, 88));
        });
        finished = true;
        mover.join();
        return error;
    };
    // Counted before the run, so the clock does not move until the new request has arrived. Moving
    // it earlier could end the run before the origin was asked.
    const std::size_t asked = origin.request_count();
    EXPECT_EQ(run("/mute", [&] { return origin.request_count() > asked; }),
              "The download server did not answer. Check your connection and try again.");
    // The first record of this run comes with its first piece (the one
    // before is the failure of the run above).
    const std::size_t records = quick.progress().size();
    EXPECT_EQ(run("/pause", [&] { return quick.progress().size() > records; }),
              "The download stopped receiving data. Check your connection - it will continue from here.");
}

TEST(TransferProgress, Records) {
    constexpr std::uint64_t MiB = 1 << 20;
    // The share is cut to whole percent before it is scaled: 605 of 1000 is 60, and 60 * 88 / 100
    // = 52.8 gives 52. The time left is 395 MiB at 2 MiB per second, 197.5 cut to 197.
    const auto p = transfer_progress("m1", 600 * MiB + 5 * MiB, 1000 * MiB, 2 * MiB, 0, 88);
    EXPECT_EQ(p.progress, 52);
    EXPECT_EQ(p.message, "605 MB of 1000 MB");
    EXPECT_EQ(p.eta_sec, 197u);
    // Sizes are rounded to the nearest unit of 1 << 20 bytes, so 1.6 shows as 2.
    EXPECT_EQ(transfer_progress("m", static_cast<std::uint64_t>(1.6 * MiB), 3 * MiB, 0, 0, 70).message, "2 MB of 3 MB");
    EXPECT_EQ(transfer_progress("m", 50, 100, 0, 0, 70).progress, 35);
    // Half of 70 is 35, which lies below the lowest allowed value of 72, so 72 is reported and the
    // bar does not move back.
    EXPECT_EQ(transfer_progress("m", 50, 100, 0, 72, 70).progress, 72);
    // A total of 0 means the size is unknown: the percentage stays at its lowest value and the
    // time left is 0. At a speed of 0.5 there is no time left at all, as it would be meaningless.
    const auto unknown = transfer_progress("m", 5, 0, 10, 3, 70);
    EXPECT_EQ(unknown.progress, 3);
    EXPECT_EQ(unknown.eta_sec, 0u);
    EXPECT_FALSE(transfer_progress("m", 5, 0, 0.5, 3, 70).eta_sec.has_value());
}

class Install : public ::testing::TestWithParam<ArchiveFormat> {
protected:
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    AiTestRig rig;
    vt::TempDir work;

    // Packs a program with its execute bits, a library whose size sets that of the archive, a name
    // that climbs out of the target folder, and an empty folder. The test below checks what
    // becomes of the first three after unpacking.
    std::string archive_bytes(std::size_t padding) {
        const fs::path file = work / "a";
        vt::write_test_archive(file, GetParam(),
                               {ArchiveItem::file("llama/bin/llama-server", "#!/bin/sh\necho ran\n", 0755),
                                ArchiveItem::file("llama/bin/libggml.so", random_bytes(padding)),
                                ArchiveItem::file("../escape", "x"), ArchiveItem::folder("llama/doc/")});
        return vt::read_file(file);
    }
    std::string url_path() const { return GetParam() == ArchiveFormat::Zip ? "/llama-b1-bin.zip" : "/llama-b1-bin.tar.gz"; }
    // Size and hash come from the given bytes, so a test that wants a damaged download changes
    // what the origin serves and leaves the asset as it is.
    types::ai::AiRuntimeAsset asset_for(const std::string& bytes) {
        return {origin.url(url_path()), bytes.size(), crypto::sha256_hex(bytes), "llama-server"};
    }
    fs::path install(const types::ai::AiRuntimeAsset& asset) {
        return rig.app.runtime.block_on(ensure_runtime_installed(*rig.ai_runtime, std::nullopt, "b1", "cpu", asset));
    }
};

TEST_P(Install, DownloadsCutResumesVerifiesUnpacksAndRuns) {
    const std::string bytes = archive_bytes(GetParam() == ArchiveFormat::Zip ? 50'000'000 : 2'000'000);
    const auto asset = asset_for(bytes);
    // Cut halfway, the first install leaves a part behind, and the Range header checked below
    // shows that the second one continues it.
    origin.route(url_path(), Route::ok(bytes).cut_after(bytes.size() / 2));
    EXPECT_TRUE(vt::error_of([&] { install(asset); }).starts_with("The download was interrupted ("));
    EXPECT_FALSE(is_downloading(*rig.ai_runtime, "runtime-cpu")) << "released on every way out";

    origin.route(url_path(), Route::ok(bytes).ranges());
    log::LogCapture capture;
    const fs::path program = install(asset);
    EXPECT_EQ(program, runtime_file_path(*rig.ai_runtime, "b1", "cpu", "llama-server"));
    EXPECT_TRUE(origin.requests().back().header("Range").has_value());
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask leaves out the file type bits, which st_mode holds beside the permissions. Without
    // the execute bits from the archive the program could not be started below.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    vt::run_tool({program.string()}, work / "out.log");
    EXPECT_EQ(vt::read_file(work / "out.log"), "ran\n");
    EXPECT_TRUE(fs::exists(program.parent_path() / "libggml.so")) << "flattened";
    // Two places are checked because "../escape" lands in a different one depending on whether it
    // is resolved from the build folder or from a folder inside it.
    EXPECT_FALSE(fs::exists(rig.ai_runtime->runtime_dir / "escape"));
    EXPECT_FALSE(fs::exists(rig.ai_runtime->runtime_dir / "b1" / "escape"));
    EXPECT_TRUE(runtime_installed(*rig.ai_runtime, "b1", "cpu", "llama-server", asset.sha256));
    EXPECT_TRUE(capture.contains("[ai] runtime ready: " + program.string()));
    EXPECT_EQ(rig.progress().back(),
              R"({"stage":"complete","message":"Runtime ready.","progress":100,"asset":"runtime-cpu"})");
    for (const auto& e : fs::directory_iterator(rig.ai_runtime->runtime_dir / "b1"))
        EXPECT_EQ(e.path().filename(), "cpu") << "no archive, part or staging folder left";

    const std::size_t requests = origin.request_count();
    const std::size_t events = rig.progress().size();
    EXPECT_EQ(install(asset), program);
    EXPECT_EQ(origin.request_count(), requests);
    EXPECT_EQ(rig.progress().size(), events) << "installed: nothing sent";
}

TEST_P(Install, DamagedArchivesAndReuseAreChecked) {
    const std::string bytes = archive_bytes(1000);
    const auto asset = asset_for(bytes);
    std::string damaged = bytes;
    // One flipped bit keeps the length the same, so the hash is what has to find the damage.
    damaged[damaged.size() / 2] ^= 1;
    origin.route(url_path(), Route::ok(damaged));
    EXPECT_EQ(vt::error_of([&] { install(asset); }), "The assistant runtime arrived damaged.");
    const std::string ext = GetParam() == ArchiveFormat::Zip ? "zip" : "tar.gz";
    // The name carries a tag from the asset's hash, so an archive of another version is not taken
    // for this one. The test has to build the same name to place files where the install looks for
    // them.
    const fs::path archive = rig.ai_runtime->runtime_dir / "b1" / ("cpu." + sha_tag(asset.sha256) + "." + ext);
    EXPECT_FALSE(fs::exists(fs::path(archive.string() + ".part")));

    // An archive left on disk is hashed again before it is unpacked.
    vt::write_file(archive, damaged);
    EXPECT_EQ(vt::error_of([&] { install(asset); }), "The assistant runtime arrived damaged.");
    // The origin still serves the damaged bytes, so this install can succeed only from the archive
    // on disk.
    vt::write_file(archive, bytes);
    const std::size_t requests = origin.request_count();
    EXPECT_EQ(install(asset), runtime_file_path(*rig.ai_runtime, "b1", "cpu", "llama-server"));
    EXPECT_EQ(origin.request_count(), requests) << "a good archive on disk is not fetched again";

    // An archive without the program.
    vt::TempDir other;
    vt::write_test_archive(other / "x", GetParam(), {ArchiveItem::file("readme", "r")});
    const std::string empty = vt::read_file(other / "x");
    // Size and hash match this archive, so it passes the check and the failure comes from the
    // search for the program. Another build is used because b1 is installed by now and would be
    // returned at once.
    auto missing = asset_for(empty);
    missing.exe = "llama-server";
    rig.ai_runtime->cancel_counter->store(0);
    origin.route(url_path(), Route::ok(empty));
    EXPECT_EQ(vt::error_of([&] {
                  (void)rig.app.runtime.block_on(ensure_runtime_installed(*rig.ai_runtime, std::nullopt, "b2", "cpu", missing));
              }),
              "The runtime archive did not contain llama-server (llama-server not found in the archive).");
    // The staging folder is removed on failure too, so a half-unpacked runtime is not left behind.
    EXPECT_FALSE(fs::exists(rig.ai_runtime->runtime_dir / "b2" / "cpu.tmp"));
}

// Each test of the suite runs once per format, so both unpackers must meet the same expectations.
INSTANTIATE_TEST_SUITE_P(Formats, Install, ::testing::Values(ArchiveFormat::Zip, ArchiveFormat::TarGz),
                         velquor::testing::ArchiveFormatTestName{});

}  // namespace
