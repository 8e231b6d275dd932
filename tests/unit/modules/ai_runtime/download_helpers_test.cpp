// The download registry, failures and their single event, free space and hashing.
#include <gtest/gtest.h>

#include <thread>

#include "ai_test_support.hpp"
#include "crypto/digest.hpp"
#include "fixtures/error_of.hpp"
#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "util/log/capture.hpp"

namespace {

using namespace velquor;
using namespace velquor::ai_runtime;
using velquor::testing::AiTestRig;

TEST(AiRuntimeState, FoldersPathsAndTags) {
    AiTestRig rig;
    const auto& ai_runtime = *rig.ai_runtime;
    EXPECT_TRUE(std::filesystem::is_directory(ai_runtime.ai_dir / "models"));
    EXPECT_TRUE(std::filesystem::is_directory(ai_runtime.ai_dir / "runtime"));
    EXPECT_EQ(ai_runtime.ai_dir, rig.app.app.data_dir() / "ai");
    EXPECT_TRUE(ai_runtime.manifest_key.has_value());

    // The tag is made of hex digits in lower case, at most eight of them, with other characters
    // dropped. Without a single hex digit it is "x", so a file name built from it has no empty
    // part.
    EXPECT_EQ(sha_tag("ABCDEF0123456789"), "abcdef01");
    EXPECT_EQ(sha_tag("zz-1a"), "1a");
    EXPECT_EQ(sha_tag(""), "x");
    EXPECT_EQ(sha_tag("xyz"), "x");
    AiModelEntry m;
    m.id = "m1";
    m.sha256 = "9F3A00C1ffff";
    // The hash tag is part of the name, so a model that keeps its id but gets a hash with another
    // tag does not pick up the old partial file.
    EXPECT_EQ(model_part_path(ai_runtime, m), ai_runtime.models_dir / "m1.9f3a00c1.gguf.part");
    EXPECT_EQ(runtime_file_path(ai_runtime, "b1", "cpu", "llama-server"), ai_runtime.runtime_dir / "b1" / "cpu" / "llama-server");
    EXPECT_EQ(platform_key(), "linux-x64");
}

TEST(AiRuntimeState, ManifestKeyLogs) {
    struct Case {
        json::Object plugins;
        std::vector<std::string> errors;
    };
    json::Object bad_updater;
    bad_updater.insert_or_assign("pubkey", json::Value("not*base64"));
    json::Object bad;
    bad.insert_or_assign("updater", json::Value(std::move(bad_updater)));
    const std::vector<Case> cases{
        {json::Object{}, {"[ai] no usable manifest key; the assistant cannot be set up"}},
        {bad,
         {"[ai] the manifest key is unreadable (", "[ai] no usable manifest key; the assistant cannot be set up"}},
    };
    for (const auto& c : cases) {
        log::LogCapture capture;
        EXPECT_FALSE(read_manifest_key(c.plugins).has_value());
        const auto records = capture.records();
        // Must stop the test on a mismatch, because the loop below indexes the expected messages
        // by record. An unreadable key logs its own error and then the general one; an absent key
        // logs just the general one.
        ASSERT_EQ(records.size(), c.errors.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].level, log::Level::Error);
            // Only the start is compared, as the decoder's reason follows in the parentheses.
            EXPECT_TRUE(records[i].message.starts_with(c.errors[i])) << records[i].message;
        }
    }
}

TEST(DownloadRegistry, KeysSnapshotsAndCancel) {
    AiTestRig rig;
    auto& ai_runtime = *rig.ai_runtime;
    {
        // No snapshot marks a background install: its key is still taken, but it does not count as
        // an active runtime download and cancel_all_downloads passes it by.
        DownloadGuard first = begin_download("runtime-cpu", ai_runtime, std::nullopt);
        EXPECT_EQ(velquor::testing::error_of([&] { (void)begin_download("runtime-cpu", ai_runtime, 0); }),
                  "That download is already in progress.");
        EXPECT_TRUE(is_downloading(ai_runtime, "runtime-cpu"));
        EXPECT_FALSE(runtime_download_active(ai_runtime)) << "registered without a snapshot";

        // The snapshot closes the gap between a request and its registration. The counter is 0
        // here and the cancel moves it to 1; registering with the old 0 shows that a cancel came
        // in between, so the download starts out cancelled.
        const std::uint64_t snapshot = ai_runtime.cancel_counter->load();
        cancel_all_downloads(ai_runtime);  // after the snapshot, before the registration
        DownloadGuard late = begin_download("m1", ai_runtime, snapshot);
        EXPECT_TRUE(late.cancel_flag().is_cancelled());

        DownloadGuard fresh = begin_download("runtime-vulkan", ai_runtime, ai_runtime.cancel_counter->load());
        EXPECT_FALSE(fresh.cancel_flag().is_cancelled());
        EXPECT_TRUE(runtime_download_active(ai_runtime));
        cancel_all_downloads(ai_runtime);
        EXPECT_TRUE(fresh.cancel_flag().is_cancelled());
        EXPECT_FALSE(first.cancel_flag().is_cancelled()) << "background installs are not cancelled";
        EXPECT_EQ(ai_runtime.cancel_counter->load(), 2u);

        // The key stays registered through the move and is freed once, when the new guard leaves
        // the scope.
        DownloadGuard moved = std::move(fresh);
        EXPECT_TRUE(is_downloading(ai_runtime, "runtime-vulkan"));
    }
    EXPECT_FALSE(is_downloading(ai_runtime, "runtime-cpu"));
    EXPECT_FALSE(is_downloading(ai_runtime, "runtime-vulkan"));
    // Would throw "already in progress" if the guards above had not freed the key.
    DownloadGuard again = begin_download("runtime-cpu", ai_runtime, std::nullopt);
    EXPECT_TRUE(is_downloading(ai_runtime, "runtime-cpu"));
}

TEST(DownloadFailure, OneEventPerFailure) {
    AiTestRig rig;
    auto& ai_runtime = *rig.ai_runtime;
    // fail_download sends the event and returns the failure for the caller to throw, so whoever
    // catches it must not send another.
    const AiFailure cancelled = fail_download(ai_runtime, "m1", ErrorKind::Cancelled, "Download cancelled.");
    EXPECT_EQ(std::string(cancelled.what()), "Download cancelled.");
    const AiFailure damaged = fail_download(ai_runtime, "runtime-cpu", ErrorKind::Checksum, "The assistant runtime arrived damaged.");
    EXPECT_EQ(damaged.debug_text(), R"(AiFailure { kind: Checksum, message: "The assistant runtime arrived damaged." })");
    step_error(ai_runtime, "m1", "create a staging folder", [] {});
    try {
        // A plain Error from the step becomes a Disk failure, with the step's description and the
        // original text joined into one message. The successful call above sends nothing.
        step_error(ai_runtime, "m1", "create a staging folder", [] { throw Error("Permission denied (os error 13)"); });
        FAIL();
    } catch (const AiFailure& f) {
        EXPECT_EQ(f.kind(), ErrorKind::Disk);
        EXPECT_EQ(f.message(), "Could not create a staging folder (Permission denied (os error 13)).");
    }
    EXPECT_EQ(rig.progress(),
              (std::vector<std::string>{
                  R"({"stage":"cancelled","message":"Download cancelled.","progress":0,"asset":"m1","errorKind":"cancelled"})",
                  R"({"stage":"error","message":"The assistant runtime arrived damaged.","progress":0,"asset":"runtime-cpu","errorKind":"checksum"})",
                  R"({"stage":"error","message":"Could not create a staging folder (Permission denied (os error 13)).","progress":0,"asset":"m1","errorKind":"disk"})"}));

    const auto ptr = [](auto e) { return std::make_exception_ptr(e); };
    // For these two kinds the answer is true whatever the message says; a plain Error is judged by
    // its text.
    EXPECT_TRUE(is_already_in_progress(ptr(AiFailure(ErrorKind::Offline, "anything"))));
    EXPECT_TRUE(is_already_in_progress(ptr(AiFailure(ErrorKind::Truncated, "x"))));
    EXPECT_FALSE(is_already_in_progress(ptr(AiFailure(ErrorKind::Checksum, "x"))));
    EXPECT_TRUE(is_already_in_progress(ptr(Error("That download is already in progress."))));
    EXPECT_FALSE(is_already_in_progress(ptr(Error("other"))));
    // Progress is a percentage, and 250 is held at 100.
    EXPECT_EQ(progress_event("downloading", "x", 250, "a").progress, 100);
}

TEST(DownloadFailure, FreeSpaceTable) {
    constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    struct Case {
        std::uint64_t size, present;
        std::optional<std::uint64_t> free;
        bool passes;
    };
    // Needed space is the size less what is already present, plus a margin that grows with the
    // size: 64 MiB for 100 MiB, 1 GiB for 4 GiB. Exactly enough passes and one byte less fails.
    // With 200 of 100 MiB present the rest counts as 0; an unsigned subtraction would wrap to a
    // huge number.
    const std::vector<Case> cases{
        {4 * GiB, 1 * GiB, 4 * GiB, true},        // 3 GiB left + 1 GiB margin
        {4 * GiB, 1 * GiB, 4 * GiB - 1, false},
        {100 * MiB, 0, 164 * MiB, true},          // 64 MiB margin
        {100 * MiB, 0, 164 * MiB - 1, false},
        {100 * MiB, 200 * MiB, 64 * MiB, true},   // more than the size present: margin only
        {100 * MiB, 0, std::nullopt, true},       // unknown free space never blocks
    };
    for (const auto& c : cases) {
        AiTestRig rig;
        const auto part = rig.ai_runtime->models_dir / "m.part";
        // resize_file needs an existing file, so the comma expression writes an empty one first.
        // With nothing present no file is made, which covers a missing partial file counting as 0
        // bytes.
        if (c.present) std::filesystem::resize_file((velquor::testing::write_file(part, ""), part), c.present);
        rig.free_bytes = c.free;
        bool passed = true;
        try {
            check_free_space(*rig.ai_runtime, "m", c.size, part);
        } catch (const AiFailure& f) {
            passed = false;
            EXPECT_EQ(f.kind(), ErrorKind::Disk);
            EXPECT_TRUE(f.message().starts_with("You need about ")) << f.message();
        }
        EXPECT_EQ(passed, c.passes) << c.size << " " << c.present;
        // A refusal has already sent its event by the time it is thrown, so a caller adds none.
        EXPECT_EQ(rig.progress().size(), c.passes ? 0u : 1u);
    }
    AiTestRig rig;
    rig.free_bytes = 10 * MiB;
    EXPECT_EQ(velquor::testing::error_of([&] { check_free_space(*rig.ai_runtime, "m", 2 * GiB, "/nonexistent"); }),
              "You need about 2.5 GB free to install this. There is 10 MB free right now.");
    // Sizes below 1 GiB are shown in whole MB, from there on in GB with one decimal.
    EXPECT_EQ(size_text(500 * MiB), "500 MB");
    EXPECT_EQ(size_text(GiB), "1.0 GB");
}

TEST(DownloadFailure, HashingBandsCancelAndEvents) {
    AiTestRig rig;
    const auto file = rig.app.dir / "f.bin";
    // Three blocks of 1 MiB and a short one of 5 bytes. After the first block 1048576 of 3145733
    // bytes are done, 33 percent, and 33 percent of the band from 72 to 80 is 2.64, which gives
    // the progress 74 below.
    const std::string content(3 * (1 << 20) + 5, 'q');
    velquor::testing::write_file(file, content);
    runtime::CancelToken none;
    EXPECT_EQ(sha256_file_blocking(*rig.ai_runtime, file, "m1", 72, 80, none), crypto::sha256_hex(content));
    // The clock does not move: only the first block sends an event.
    ASSERT_EQ(rig.progress().size(), 1u);
    EXPECT_EQ(rig.progress()[0],
              R"({"stage":"verifying","message":"Making sure every byte arrived correctly... 33%","progress":74,"asset":"m1"})");

    const auto empty = rig.app.dir / "empty";
    velquor::testing::write_file(empty, "");
    EXPECT_EQ(sha256_file_blocking(*rig.ai_runtime, empty, "m1", 0, 100, none), crypto::sha256_hex(""));
    EXPECT_EQ(rig.progress().size(), 1u) << "no event for an empty file";

    runtime::CancelToken cancelled;
    cancelled.cancel();
    // Cancelling gives an empty result and no exception, so callers must check for it before
    // comparing hashes.
    EXPECT_FALSE(sha256_file_blocking(*rig.ai_runtime, file, "m1", 0, 100, cancelled).has_value());
    // The app's exit stops hashing just as the caller's own token does. It cannot be undone on
    // this rig, so the hashes that must succeed come first.
    rig.ai_runtime->exit_token.cancel();
    EXPECT_FALSE(sha256_file_blocking(*rig.ai_runtime, file, "m1", 0, 100, none).has_value());

    // Halfway from 72 to 80 is 76. A band whose end lies below its start stays at the start, where
    // the unsigned difference would wrap.
    EXPECT_EQ(band_progress(72, 80, 50), 76u);
    EXPECT_EQ(band_progress(80, 72, 50), 80u);
    std::filesystem::create_symlink(file, rig.app.dir / "link");
    // The link points to a file that hashed fine above, so the error is about the link itself: it
    // is refused, not followed. It throws although the exit token is cancelled, so the file is
    // opened before the tokens are looked at.
    EXPECT_THROW((void)sha256_file_blocking(*rig.ai_runtime, rig.app.dir / "link", "m1", 0, 100, none), Error);
}

}  // namespace
